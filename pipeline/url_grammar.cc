/*
 * Splits a request's URL into its routing parts and its parameters. EnsureParams is the entry for
 * readers: the first call creates the list and runs ParseUrl, and later calls return the same
 * list. ParseUrl hands the first path segments to AssignSegment, which shifts earlier ones as more
 * arrive, stores the remaining segments as numbered parameters, then adds the query items.
 * Separators are found in the raw text and decoding follows, so an escaped one such as %2F stays
 * inside its segment.
 */
#include "pipeline/url_grammar.h"

#include "formats/text_encoding.h"
#include "platform/text/code_page.h"

namespace velmora::pipeline {
namespace {

using formats::TJSONParam;
using formats::TObjectDirection;

// Hexadecimal digits of text[from, from + count), or -1 when any is not one.
long HexRun(std::string_view text, size_t from, size_t count) {
  // Checked before reading, so an escape cut off by the end of the text gives -1 like one with bad
  // digits.
  if (from + count > text.size()) return -1;
  long v = 0;
  for (size_t i = from; i < from + count; ++i) {
    int d = text::HexDigitValue(text[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

TJSONParam& NewInParam(formats::TDWParams& params, std::string_view name) {
  TJSONParam& p = params.CreateParam(name);
  p.SetObjectDirection(TObjectDirection::odIN);
  return p;
}

void AssignSegment(const ReaderSettings& settings, formats::TRESTUriOptions& uri,
                   const std::string& segment) {
  int pathCount = 1 + (settings.serverContext.empty() ? 0 : 1) + (settings.hasDataRoutes ? 1 : 0);
  if (pathCount == 1) {
    if (uri.ServerEvent().empty()) {
      uri.SetServerEvent(segment);
    } else {
      uri.SetEventName(segment);
    }
    return;
  }
  if (uri.EventName().empty()) {
    if (uri.ServerEvent().empty()) {
      uri.SetServerEvent(segment);
    } else {
      uri.SetEventName(segment);
    }
    return;
  }
  // From the third segment on, the parts move up. With a path count of 3, /a/b/c/d first gives
  // server event a and event b. Then c makes a the base server, b both data URL and server event,
  // and itself the event. Last, d finds those two equal and moves c to server event, leaving a, b,
  // c and d in the four parts.
  if (uri.BaseServer().empty()) {
    uri.SetBaseServer(uri.ServerEvent());
    uri.SetDataUrl(uri.EventName());
    uri.SetServerEvent(uri.EventName());
  } else if (uri.DataUrl().empty() || uri.ServerEvent().empty() ||
             uri.DataUrl() == uri.ServerEvent()) {
    uri.SetServerEvent(uri.EventName());
  } else {
    uri.SetBaseServer(uri.DataUrl());
  }
  uri.SetEventName(segment);
}

}  // namespace

std::string PercentDecode(std::string_view text, formats::TEncodeSelect encoding) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c != '%') {
      bytes += c;
      ++i;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      long unit = HexRun(text, i + 2, 4);
      if (unit >= 0) {
        // A UTF-16 unit; a lone surrogate cannot be written as text.
        char32_t cp =
            unit >= 0xD800 && unit <= 0xDFFF ? text::kReplacementChar : static_cast<char32_t>(unit);
        text::AppendUtf8(bytes, cp);
      }
      // Skips the escape whether or not its digits were valid; near the end this can pass the
      // size, which ends the loop.
      i += 6;
      continue;
    }
    long byte = HexRun(text, i + 1, 2);
    if (byte >= 0) bytes += static_cast<char>(byte);
    i += 3;
  }
  if (text::IsAscii(bytes)) return bytes;  // the same text in every encoding
  if (formats::GetEncodingID(encoding) == formats::ByteEncoding::kAscii) {
    return text::AsciiToUtf8(bytes);
  }
  // Bytes that are no UTF-8 become U+FFFD, so that every later text is valid UTF-8.
  return text::Utf16ToUtf8(text::Utf8ToUtf16(bytes));
}

void ParseUrl(const ReaderSettings& settings, RequestState& state) {
  formats::TRESTUriOptions& uri = state.uri;
  uri = formats::TRESTUriOptions();
  formats::TDWParams& params = *state.params;

  std::string_view url = state.url;
  size_t question = url.find('?');
  std::string path(url.substr(0, question));
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : url.substr(question + 1);

  // The closing slash lets the segment loop find an end for the last segment too.
  if (path.empty() || path.back() != '/') path += '/';
  if (std::count(path.begin(), path.end(), '/') <= 1) return;
  if (path.front() == '/') {
    path.erase(0, 1);
  } else {
    path.insert(path.begin(), '/');
  }
  if (path.empty() || path.back() != '/') path += '/';

  int number = 0;
  int positional = 0;
  int pathCount = 1 + (settings.serverContext.empty() ? 0 : 1) + (settings.hasDataRoutes ? 1 : 0);
  for (size_t start = 0; start < path.size(); ++number) {
    size_t slash = path.find('/', start);
    std::string segment =
        PercentDecode(std::string_view(path).substr(start, slash - start), settings.encoding);
    start = slash + 1;
    // Segments 0 to pathCount are routing parts. With a count of 1, /A/B/7/8 gives A and B to the
    // parts, while 7 and 8 become parameters "0" and "1".
    if (number > pathCount) {
      std::string name = std::to_string(positional++);
      TJSONParam* p = params.GetRecName(name);
      if (!p) p = &params.CreateParam(name);
      p->SetObjectDirection(TObjectDirection::odIN);
      p->SetAsString(segment);
    } else if (!segment.empty()) {
      AssignSegment(settings, uri, segment);
    }
  }
  // A lone segment was stored as the server event but names the event itself, so /Eco ends with
  // event name Eco and an empty server event.
  if (!uri.ServerEvent().empty() && uri.EventName().empty()) {
    uri.SetEventName(uri.ServerEvent());
    uri.SetServerEvent("");
  }

  if (query.empty()) return;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string_view item =
        query.substr(pos, amp == std::string_view::npos ? query.npos : amp - pos);
    pos = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    size_t mark = item.find("dwmark:");
    if (mark != std::string_view::npos) {
      // 7 is the length of the tag. The item never becomes a parameter, and a later mark replaces
      // an earlier one.
      state.urlMark = std::string(item.substr(mark + 7));
      continue;
    }
    size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = item.substr(0, eq);
      std::string_view lookup = name.empty() ? std::string_view("undefined") : name;
      if (params.GetRecName(lookup)) continue;  // the first occurrence of a name wins
      NewInParam(params, lookup)
          .SetValue(PercentDecode(item.substr(eq + 1), settings.encoding), true);
    } else {
      TJSONParam* raw = params.GetRawBody();
      if (!raw) raw = &NewInParam(params, "undefined");
      raw->SetValue(item, true);
    }
  }
}

formats::TDWParams& EnsureParams(const ReaderSettings& settings, RequestState& state) {
  if (!state.params) {
    state.params = std::make_unique<formats::TDWParams>();
    state.params->SetEncoding(settings.encoding);
    // Needs state.params in place, since ParseUrl dereferences it.
    ParseUrl(settings, state);
  }
  return *state.params;
}

}  // namespace velmora::pipeline
