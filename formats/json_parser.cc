// The one-pass parser of the lenient JSON reader.
#include <charconv>
#include <cmath>
#include <cstring>

#include "formats/json_document.h"
#include "platform/text/code_page.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace json_internal {

namespace {

// Characters that end an unquoted value.
constexpr bool IsTerminator(unsigned char c) {
  switch (c) {
    case ',':
    case ':':
    case ']':
    case '}':
    case '/':
    case '\\':
    case '"':
    case '[':
    case '{':
    case ';':
    case '=':
    case '#':
      return true;
    default:
      return c < ' ';
  }
}

struct TerminatorTable {
  bool t[256];
  constexpr TerminatorTable() : t() {
    for (int c = 0; c < 256; ++c) t[c] = IsTerminator(static_cast<unsigned char>(c));
  }
};
constexpr TerminatorTable kTerminators;

// Characters inside a string that stop the plain copy: quotes, escapes, line breaks, NUL.
struct StringSpecialTable {
  bool t[256];
  constexpr StringSpecialTable() : t() {
    for (unsigned char c : {'"', '\'', '\\', '\n', '\r', '\0'}) t[c] = true;
  }
};
constexpr StringSpecialTable kStringSpecial;

// A float run with "." as separator; from_chars first, the general parser for the rest.
bool ParseFloatRun(std::string_view run, double& v) {
  std::string_view digits = run[0] == '+' ? run.substr(1) : run;
  if (!digits.empty() && digits[0] != '-' && digits[0] != '+') {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return true;
  } else if (!digits.empty() && digits[0] == '-' && digits.size() > 1 && digits[1] != '+' &&
             digits[1] != '-') {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return true;
  }
  return text::TryStrToFloat(run, v, '.');
}

// Writes a code point as UTF-8 (at most 4 bytes; a \\u escape takes 6) and returns the end.
char* EncodeUtf8(char32_t cp, char* o) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

class Parser {
 public:
  explicit Parser(Document& doc) : doc_(doc), s_(doc.source.data()), n_(doc.source.size()) {
    doc_.nodes.reserve(n_ / 8 + 4);
    doc_.children.reserve(n_ / 8 + 4);
  }

  uint32_t ParseTop(char expected) {
    char c = NextClean();
    if (expected == '{' && c != '{') Fail("A TJSONObject must begin with \"{\"");
    if (expected == '[' && c != '[') Fail("A TJSONArray must start with \"[\"");
    --i_;
    return ParseValue(NextClean());
  }

 private:
  [[noreturn]] void Fail(const char* problem) {
    size_t pos = i_ > n_ ? n_ : i_;
    std::string at = std::to_string(pos);
    std::string msg = problem;
    msg.append(" at character ").append(at).append(" of ").append(doc_.source);
    msg.append(" next to : ").append(doc_.source, pos == 0 ? 0 : pos - 1, 10);
    msg.append("\n\r erro no caracter : ").append(at);
    throw JsonParseError(msg);
  }

  // Next character that is neither white space nor part of a comment; 0 at the end.
  char NextClean() {
    for (;;) {
      while (i_ < n_ && static_cast<unsigned char>(s_[i_]) <= ' ') ++i_;
      if (i_ >= n_) {
        ++i_;
        return 0;
      }
      char c = s_[i_++];
      if (c == '#') {
        SkipLine();
      } else if (c == '/' && i_ < n_ && s_[i_] == '/') {
        SkipLine();
      } else if (c == '/' && i_ < n_ && s_[i_] == '*') {
        const void* end = i_ + 1 < n_ ? memmem(s_ + i_ + 1, n_ - i_ - 1, "*/", 2) : nullptr;
        if (!end) {
          i_ = n_;
          Fail("Unclosed comment.");
        }
        i_ = static_cast<size_t>(static_cast<const char*>(end) - s_) + 2;
      } else {
        return c;
      }
    }
  }

  void SkipLine() {
    while (i_ < n_ && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
  }

  uint32_t AddNode(JsonKind kind) {
    Node node;
    node.kind = kind;
    node.inArena = false;
    node.count = 0;
    node.offset = 0;
    node.length = 0;
    node.integer = 0;
    doc_.nodes.push_back(node);
    return static_cast<uint32_t>(doc_.nodes.size() - 1);
  }

  // REQUIRES: c is the character just consumed (the value's first one).
  uint32_t ParseValue(char c) {
    switch (c) {
      case '"':
      case '\'':
        return ParseString(c);
      case '{':
      case '[': {
        // Deep nesting is refused before it can exhaust the stack.
        if (++depth_ > kMaxDepth) Fail("Nesting too deep.");
        uint32_t id = c == '{' ? ParseObject() : ParseArray();
        --depth_;
        return id;
      }
      default:
        --i_;
        return ParseRun();
    }
  }

  uint32_t ParseString(char quote) {
    // Locals, not members: stores through `o` (a char pointer) would otherwise force the
    // compiler to reload the members after every byte.
    const char* const src = s_;
    const char* const end = s_ + n_;
    const char* p = s_ + i_;
    const char* const start = p;
    // Fast path: the closing quote with no escape or line break before it.
    for (; p < end; ++p) {
      auto c = static_cast<unsigned char>(*p);
      if (!kStringSpecial.t[c]) continue;
      if (c == static_cast<unsigned char>(quote)) {
        uint32_t id = AddNode(JsonKind::kString);
        doc_.nodes[id].offset = static_cast<uint32_t>(start - src);
        doc_.nodes[id].length = static_cast<uint32_t>(p - start);
        i_ = static_cast<size_t>(p - src) + 1;
        return id;
      }
      if (c == '\\' || c == '\n' || c == '\r' || c == 0) break;
    }
    char* const base = doc_.arena.get();
    const size_t arenaStart = doc_.arenaUsed;
    char* o = base + arenaStart;
    std::memcpy(o, start, static_cast<size_t>(p - start));
    o += p - start;
    for (;;) {
      while (p < end && !kStringSpecial.t[static_cast<unsigned char>(*p)]) *o++ = *p++;
      if (p >= end) Unterminated(p);
      char c = *p++;
      if (c == quote) break;
      if (c == '\n' || c == '\r' || c == 0) Unterminated(p);
      if (c != '\\') {
        *o++ = c;
        continue;
      }
      if (p >= end) Unterminated(p);
      c = *p++;
      switch (c) {
        case 'b':
          *o++ = '\b';
          break;
        case 't':
          *o++ = '\t';
          break;
        case 'n':
          *o++ = '\n';
          break;
        case 'f':
          *o++ = '\f';
          break;
        case 'r':
          *o++ = '\r';
          break;
        case 'u': {
          i_ = static_cast<size_t>(p - src);
          char32_t cp = ReadUnit();
          if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < n_ && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            size_t save = i_;
            i_ += 2;
            char32_t low = ReadUnit();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;
              cp = text::kReplacementChar;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = text::kReplacementChar;
          }
          p = src + i_;
          o = EncodeUtf8(cp, o);
          break;
        }
        default:
          *o++ = c;
      }
    }
    i_ = static_cast<size_t>(p - src);
    doc_.arenaUsed = static_cast<size_t>(o - base);
    uint32_t id = AddNode(JsonKind::kString);
    Node& node = doc_.nodes[id];
    node.inArena = true;
    node.offset = static_cast<uint32_t>(arenaStart);
    node.length = static_cast<uint32_t>(doc_.arenaUsed - arenaStart);
    return id;
  }

  [[noreturn]] void Unterminated(const char* p) {
    i_ = static_cast<size_t>(p - s_);
    Fail("Unterminated string");
  }

  char32_t ReadUnit() {
    if (i_ + 4 > n_) Fail("Illegal escape.");
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = text::HexDigitValue(s_[i_ + k]);
      if (d < 0) Fail("Illegal escape.");
      v = (v << 4) | static_cast<char32_t>(d);
    }
    i_ += 4;
    return v;
  }

  uint32_t ParseRun(bool classify = true) {
    size_t start = i_;
    while (i_ < n_ && !kTerminators.t[static_cast<unsigned char>(s_[i_])]) ++i_;
    std::string_view run = text::TrimView(std::string_view(s_ + start, i_ - start));
    if (run.empty()) {
      if (i_ < n_) ++i_;
      Fail("Missing value.");
    }
    if (classify) return Classify(run);
    uint32_t id = AddNode(JsonKind::kString);
    doc_.nodes[id].offset = static_cast<uint32_t>(run.data() - s_);
    doc_.nodes[id].length = static_cast<uint32_t>(run.size());
    return id;
  }

  uint32_t Classify(std::string_view run) {
    if (run.size() <= 5) {
      if (text::EqualsIgnoreCase(run, "true") || text::EqualsIgnoreCase(run, "false")) {
        uint32_t id = AddNode(JsonKind::kBoolean);
        doc_.nodes[id].integer = run.size() == 4 ? 1 : 0;
        return id;
      }
      if (text::EqualsIgnoreCase(run, "null")) return AddNode(JsonKind::kNull);
    }
    char c0 = run[0];
    if ((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.') {
      uint32_t id;
      if (ClassifyNumber(run, id)) return id;
    }
    uint32_t id = AddNode(JsonKind::kString);
    doc_.nodes[id].offset = static_cast<uint32_t>(run.data() - s_);
    doc_.nodes[id].length = static_cast<uint32_t>(run.size());
    return id;
  }

  // Plain decimal runs (sign, digits, one ".") are read in one pass; a float with at most
  // 15 digits is exact as mantissa / 10^k. Everything else takes the general rules.
  bool ClassifyNumber(std::string_view run, uint32_t& id) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = run.data();
    const char* e = p + run.size();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    bool dot = false;
    for (; p < e; ++p) {
      unsigned d = static_cast<unsigned char>(*p) - '0';
      if (d < 10) {
        if (digits < 19) mantissa = mantissa * 10 + d;
        ++digits;
        fraction += dot;
      } else if (*p == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
    }
    if (p == e && digits > 0) {
      if (dot) {
        double v;
        if (digits <= 15) {
          v = static_cast<double>(mantissa) / kPow10[fraction];
          if (negative) v = -v;
        } else if (!ParseFloatRun(run, v)) {  // the run with its own sign
          return false;
        }
        id = AddNode(JsonKind::kFloat);
        doc_.nodes[id].real = v;
        return true;
      }
      if (run[0] == '0' && run.size() > 1) {
        id = AddInteger(0);
        return true;
      }
      if (digits <= 18) {
        auto v = static_cast<int64_t>(mantissa);
        id = AddInteger(negative ? -v : v);
        return true;
      }
    }
    return ClassifyOther(run, id);
  }

  // Hexadecimal, exponents, long digit runs and whatever is no number at all.
  bool ClassifyOther(std::string_view run, uint32_t& id) {
    char c0 = run[0];
    if (run.size() >= 3 && c0 == '0' && (run[1] == 'x' || run[1] == 'X')) {
      uint64_t v;
      auto r = std::from_chars(run.data() + 2, run.data() + run.size(), v, 16);
      if (r.ec != std::errc() || r.ptr != run.data() + run.size()) return false;
      id = AddInteger(static_cast<int64_t>(v));
      return true;
    }
    double d;
    if (run.find_first_of(".,eE") != std::string_view::npos) {
      if (!ParseFloatRun(run, d)) return false;
      id = AddNode(JsonKind::kFloat);
      doc_.nodes[id].real = d;
      return true;
    }
    if (c0 == '0' && run.size() > 1) {
      id = AddInteger(0);
      return true;
    }
    int64_t v;
    std::string_view digits = c0 == '+' ? run.substr(1) : run;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      id = AddInteger(v);
      return true;
    }
    if (r.ec == std::errc::result_out_of_range && text::TryStrToFloat(run, d, '.')) {
      id = AddNode(JsonKind::kFloat);
      doc_.nodes[id].real = d;
      return true;
    }
    return false;
  }

  uint32_t AddInteger(int64_t v) {
    uint32_t id = AddNode(JsonKind::kInteger);
    doc_.nodes[id].integer = v;
    return id;
  }

  uint32_t ParseKey(char c) {
    if (c == '"' || c == '\'') return ParseString(c);
    if (c == '{' || c == '[') Fail("Missing value.");
    --i_;
    return ParseRun(false);  // an unquoted key is its text, whatever it looks like
  }

  uint32_t ParseObject() {
    uint32_t id = AddNode(JsonKind::kObject);
    size_t mark = pending_.size();
    for (;;) {
      char c = NextClean();
      if (c == 0) Fail("A TJSONObject text must end with \"}\"");
      if (c == '}') break;
      pending_.push_back(ParseKey(c));
      c = NextClean();
      if (c == '=') {
        if (i_ < n_ && s_[i_] == '>') ++i_;
      } else if (c != ':') {
        Fail("Expected a \":\" after a key");
      }
      pending_.push_back(ParseValue(NextClean()));
      c = NextClean();
      if (c == ',' || c == ';') {
        if (NextClean() == '}') break;
        --i_;
      } else if (c != '}') {
        Fail("Expected a \",\" or \"}\"");
      } else {
        break;
      }
    }
    Close(id, mark, 2);
    return id;
  }

  uint32_t ParseArray() {
    uint32_t id = AddNode(JsonKind::kArray);
    size_t mark = pending_.size();
    char c = NextClean();
    if (c != ']') {
      --i_;
      for (;;) {
        c = NextClean();
        if (c == ',' || c == ';') {
          --i_;
          pending_.push_back(AddNode(JsonKind::kNull));
        } else if (c == 0) {
          Fail("Expected a \",\" or \"]\"");
        } else {
          pending_.push_back(ParseValue(c));
        }
        c = NextClean();
        if (c == ',' || c == ';') {
          if (NextClean() == ']') break;
          --i_;
        } else if (c != ']') {
          Fail("Expected a \",\" or \"]\"");
        } else {
          break;
        }
      }
    }
    Close(id, mark, 1);
    return id;
  }

  void Close(uint32_t id, size_t mark, size_t per) {
    Node& node = doc_.nodes[id];
    node.offset = static_cast<uint32_t>(doc_.children.size());
    node.count = static_cast<uint32_t>((pending_.size() - mark) / per);
    doc_.children.insert(doc_.children.end(), pending_.begin() + static_cast<long>(mark),
                         pending_.end());
    pending_.resize(mark);
  }

  Document& doc_;
  const char* s_;
  size_t n_;
  size_t i_ = 0;
  int depth_ = 0;
  std::vector<uint32_t> pending_;
  static constexpr int kMaxDepth = 1000;
};

// Each worker thread keeps the buffers of its last finished document, so that parsing
// request after request reuses warm memory instead of growing and faulting in new pages.
// Bounded, so that a pool of 32 threads keeps at most a few megabytes each.
constexpr size_t kMaxCachedBytes = 4u << 20;

struct DocumentCache {
  std::unique_ptr<Document> doc;
  bool alive = true;
  ~DocumentCache() { alive = false; }
};
thread_local DocumentCache tCache;

size_t Footprint(const Document& d) {
  return d.source.capacity() + d.arenaCapacity + d.nodes.capacity() * sizeof(Node) +
         d.children.capacity() * sizeof(uint32_t);
}

void Recycle(Document* doc) {
  if (tCache.alive && !tCache.doc && Footprint(*doc) <= kMaxCachedBytes) {
    tCache.doc.reset(doc);
  } else {
    delete doc;
  }
}

std::shared_ptr<Document> NewDocument() {
  std::unique_ptr<Document> doc;
  if (tCache.alive && tCache.doc) {
    doc = std::move(tCache.doc);
    doc->nodes.clear();
    doc->children.clear();
  } else {
    doc = std::make_unique<Document>();
  }
  return std::shared_ptr<Document>(doc.release(), Recycle);
}

}  // namespace

std::shared_ptr<Document> Parse(std::string_view text, char expected, uint32_t& root) {
  if (text.size() >= UINT32_MAX) throw JsonParseError("JSON text too large");
  std::shared_ptr<Document> doc = NewDocument();
  doc->source.assign(text);
  doc->PrepareArena(text.size() + 1);
  Parser parser(*doc);
  root = parser.ParseTop(expected);
  return doc;
}

}  // namespace json_internal
}  // namespace velmora::formats
