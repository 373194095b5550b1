/*
 * Cuts the header's list at commas and each coding from its parameters at the first semicolon;
 * Weight finds the q among those parameters and ParseQValue reads it as whole thousandths, so
 * weights compare as integers. Nothing is kept between calls.
 */
#include "platform/http/accept_encoding.h"

#include <algorithm>

#include "platform/text/strings.h"

namespace velmora::http {
namespace {

constexpr int kFullWeight = 1000;  // q=1, in thousandths

// A q-value in thousandths: ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), or -1.
int ParseQValue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  int weight = (text[0] - '0') * kFullWeight;
  if (text.size() == 1) return weight;
  // Five characters are a digit, the point and three decimals, so scale is still 1 at the last
  // digit: "0.25" adds 200 and 50.
  if (text[1] != '.' || text.size() > 5) return -1;
  int scale = kFullWeight / 10;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return -1;
    weight += (c - '0') * scale;
    scale /= 10;
  }
  // "1.001" sums to 1001 and is refused; "1.000" stays at 1000.
  return weight > kFullWeight ? -1 : weight;
}

// The weight that the parameters after a coding give it (everything after its first ';').
int Weight(std::string_view parameters) {
  while (!parameters.empty()) {
    size_t end = std::min(parameters.find(';'), parameters.size());
    std::string_view parameter = parameters.substr(0, end);
    parameters.remove_prefix(std::min(end + 1, parameters.size()));
    size_t equals = parameter.find('=');
    if (!text::EqualsIgnoreCase(text::TrimView(parameter.substr(0, equals)), "q")) continue;
    if (equals == std::string_view::npos) return 0;
    // The first q decides. An unreadable one becomes 0, since -1 would read as not listed in
    // AcceptsGzip.
    return std::max(ParseQValue(text::TrimView(parameter.substr(equals + 1))), 0);
  }
  return kFullWeight;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  int gzip = -1;  // the highest weight given to gzip, or -1 while it is not listed
  int any = -1;   // the same for "*"
  while (!acceptEncoding.empty()) {
    size_t end = std::min(acceptEncoding.find(','), acceptEncoding.size());
    std::string_view element = acceptEncoding.substr(0, end);
    acceptEncoding.remove_prefix(std::min(end + 1, acceptEncoding.size()));
    size_t semicolon = std::min(element.find(';'), element.size());
    std::string_view coding = text::TrimView(element.substr(0, semicolon));
    // Without a ';' the start is capped at the size, as substr throws beyond it; the empty rest
    // gives full weight.
    int weight = Weight(element.substr(std::min(semicolon + 1, element.size())));
    if (text::EqualsIgnoreCase(coding, "gzip") || text::EqualsIgnoreCase(coding, "x-gzip")) {
      gzip = std::max(gzip, weight);
    } else if (coding == "*") {
      any = std::max(any, weight);
    }
  }
  // For "gzip;q=0, *" gzip is 0 and any 1000: the listed refusal wins.
  return gzip >= 0 ? gzip > 0 : any > 0;
}

}  // namespace velmora::http
