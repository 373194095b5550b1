// The one-pass parser of the lenient JSON reader.
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/json_document.h"
#include "platform/text/code_page.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace json_internal {

namespace {

// Every scan below relies on the NUL that ends the document's copy of the source
// (std::string keeps one past its last byte): NUL ends an unquoted value and stops a
// string's plain stretch, so the inner loops need no bound of their own.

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

// Bytes that end the plain stretch of a string: its own quote, a backslash, a line break
// or NUL. The other quote character is plain text. Row 0 for '"', row 1 for '\''.
struct StringStopTable {
  bool t[2][256];
  constexpr StringStopTable() : t() {
    for (int row = 0; row < 2; ++row) {
      for (unsigned char c : {'\\', '\n', '\r', '\0'}) t[row][c] = true;
    }
    t[0][static_cast<unsigned char>('"')] = true;
    t[1][static_cast<unsigned char>('\'')] = true;
  }
};
constexpr StringStopTable kStringStops;

struct HexTable {
  int8_t t[256];
  constexpr HexTable() : t() {
    for (int c = 0; c < 256; ++c) t[c] = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  }
};
constexpr HexTable kHex;

#if defined(__SSE2__)
// One bit per byte of the 16 at `v` that ends a string's plain stretch.
inline unsigned StopMask(__m128i v, __m128i quote) {
  __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The first byte at or after `p` that ends a string's plain stretch (`end`'s NUL at the
// latest).
inline const char* FindStop(const char* p, const char* end, char quote) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  while (end - p >= 16) {
    unsigned mask = StopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), q);
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  const bool* stops = kStringStops.t[quote == '"' ? 0 : 1];
  while (!stops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Moves `k` (< 16) bytes from `p` down to `o`, at or before `p`, in at most two loads and
// two stores that may overlap; every load comes before the first store.
inline void MoveShort(const char* p, char* o, int k) {
  auto move = [p, o, k](auto word) {
    decltype(word) head, tail;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, p + k - sizeof tail, sizeof tail);
    std::memcpy(o, &head, sizeof head);
    std::memcpy(o + k - sizeof tail, &tail, sizeof tail);
  };
  if (k >= 8) {
    move(uint64_t());
  } else if (k >= 4) {
    move(uint32_t());
  } else if (k >= 2) {
    move(uint16_t());
  } else if (k == 1) {
    *o = *p;
  }
}

// FindStop that also moves the plain stretch down to `o`; both move to its end.
// REQUIRES: `o` and `p` point into one buffer, `o` at or before `p`.
inline void MoveToStop(const char*& p, char*& o, const char* end, char quote) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask = StopMask(v, q);
    if (mask == 0) {
      // Whatever the store overwrites at or after `p` was loaded already.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      p += 16;
      o += 16;
      continue;
    }
    // A whole block stored here could overwrite the stop and what follows it.
    const int k = __builtin_ctz(mask);
    MoveShort(p, o, k);
    p += k;
    o += k;
    return;
  }
#endif
  const bool* stops = kStringStops.t[quote == '"' ? 0 : 1];
  while (!stops[static_cast<unsigned char>(*p)]) *o++ = *p++;
}

// The same as text::TrimView, kept here so that the hot path makes no call.
inline std::string_view Trim(const char* b, const char* e) {
  while (b < e && static_cast<unsigned char>(*b) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(e[-1]) <= ' ') --e;
  return std::string_view(b, static_cast<size_t>(e - b));
}

inline bool StartsNumber(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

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

// The leading decimal part of a run: a sign, digits and at most one ".", up to the first
// other character (`stop`).
struct DecimalScan {
  const char* stop;
  uint64_t mantissa = 0;  // the digits' value, exact up to 19 of them
  int digits = 0;
  int fraction = 0;  // digits after the point
  bool negative = false;
  bool dot = false;
};

// Adds the digits from `p` on to `mantissa` (wrapping past 19 of them) and returns where
// they end.
inline const char* AccumulateDigits(const char* p, uint64_t& mantissa) {
  for (unsigned d; (d = static_cast<unsigned char>(*p) - '0') < 10; ++p)
    mantissa = mantissa * 10 + d;
  return p;
}

inline DecimalScan ScanDecimal(const char* p) {
  DecimalScan s;
  if (*p == '+' || *p == '-') s.negative = *p++ == '-';
  const char* q = AccumulateDigits(p, s.mantissa);
  s.digits = static_cast<int>(q - p);
  if (*q == '.') {
    s.dot = true;
    p = q + 1;
    q = AccumulateDigits(p, s.mantissa);
    s.fraction = static_cast<int>(q - p);
    s.digits += s.fraction;
  }
  s.stop = q;
  return s;
}

class Parser {
 public:
  // `input` is the text `doc` holds a copy of; error messages quote it, as strings are
  // decoded in the copy.
  Parser(Document& doc, std::string_view input)
      : doc_(doc),
        input_(input),
        src_(doc.source.data()),
        end_(src_ + doc.source.size()),
        p_(src_) {
    // Room for a node every six bytes, which number-dense documents come near: moving the
    // nodes half way costs more than reserved room that is never touched.
    doc_.nodes.reserve(doc.source.size() / 6 + 4);
    doc_.children.reserve(doc.source.size() / 6 + 4);
  }

  uint32_t ParseTop(char expected) {
    char c = NextClean();
    if (expected == '{' && c != '{') Fail("A TJSONObject must begin with \"{\"");
    if (expected == '[' && c != '[') Fail("A TJSONArray must start with \"[\"");
    --p_;
    return ParseValue(NextClean());
  }

 private:
  // The input as an error quotes it: whole while it is short, else the stretch around the
  // error's position between "...", so that a large malformed buffer does not come back
  // whole (and more) in every reply that tells its error.
  std::string Quoted(size_t pos) const {
    constexpr size_t kWhole = 256, kAround = 64;
    if (input_.size() <= kWhole) return std::string(input_);
    size_t from = pos > kAround ? pos - kAround : 0;
    std::string quoted = from > 0 ? "..." : "";
    quoted.append(input_.substr(from, 2 * kAround));
    if (from + 2 * kAround < input_.size()) quoted.append("...");
    return quoted;
  }

  [[noreturn]] void Fail(const char* problem) {
    size_t pos = static_cast<size_t>(p_ - src_);
    if (pos > input_.size()) pos = input_.size();
    std::string at = std::to_string(pos);
    std::string msg = problem;
    msg.append(" at character ").append(at).append(" of ").append(Quoted(pos));
    msg.append(" next to : ").append(input_.substr(pos == 0 ? 0 : pos - 1, 10));
    msg.append("\n\r erro no caracter : ").append(at);
    throw JsonParseError(msg);
  }

  // Next character that is neither white space nor part of a comment; 0 at the end, with
  // the cursor one past it. Most calls meet a plain character at once, so that test is
  // inlined into every caller.
  [[gnu::always_inline]] char NextClean() {
    auto c = static_cast<unsigned char>(*p_);
    if (c > ' ' && c != '#' && c != '/') {
      ++p_;
      return static_cast<char>(c);
    }
    return SkipToClean();
  }

  char SkipToClean() {
    for (;;) {
      while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') ++p_;
      if (p_ >= end_) {
        ++p_;
        return 0;
      }
      char c = *p_++;
      if (c == '#') {
        SkipLine();
      } else if (c == '/' && p_ < end_ && *p_ == '/') {
        SkipLine();
      } else if (c == '/' && p_ < end_ && *p_ == '*') {
        const void* end =
            p_ + 1 < end_ ? memmem(p_ + 1, static_cast<size_t>(end_ - p_ - 1), "*/", 2) : nullptr;
        if (!end) {
          p_ = end_;
          Fail("Unclosed comment.");
        }
        p_ = static_cast<const char*>(end) + 2;
      } else {
        return c;
      }
    }
  }

  void SkipLine() {
    while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
  }

  [[gnu::always_inline]] uint32_t Push(const Node& node) {
    doc_.nodes.push_back(node);
    return static_cast<uint32_t>(doc_.nodes.size() - 1);
  }

  // Null, booleans and numbers, containers before their children are known.
  [[gnu::always_inline]] uint32_t AddNode(JsonKind kind, int64_t integer = 0) {
    Node node;
    node.kind = kind;
    node.count = 0;
    node.integer = integer;
    return Push(node);
  }

  [[gnu::always_inline]] uint32_t AddFloat(double v) {
    Node node;
    node.kind = JsonKind::kFloat;
    node.count = 0;
    node.real = v;
    return Push(node);
  }

  // A string whose text is `text`, a span of the source.
  [[gnu::always_inline]] uint32_t AddSourceString(std::string_view text) {
    Node node;
    node.kind = JsonKind::kString;
    node.length = static_cast<uint32_t>(text.size());
    node.offset = static_cast<uint32_t>(text.data() - src_);
    return Push(node);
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
        --p_;
        return ParseRun();
    }
  }

  uint32_t ParseString(char quote) {
    const char* const start = p_;
    const char* p = FindStop(start, end_, quote);
    if (*p == quote) {  // no escape: the text is a span of the source as it is
      p_ = p + 1;
      return AddSourceString(std::string_view(start, static_cast<size_t>(p - start)));
    }
    // Escapes are undone in place: the text only shrinks, so `o` never passes `p` and
    // overwrites only what has been read. Locals, not members: stores through `o` (a char
    // pointer) would otherwise force the compiler to reload the members after every byte.
    const char* const end = end_;
    char* o = src_ + (p - src_);
    for (;;) {
      if (p >= end) Unterminated(p);
      char c = *p++;
      if (c == quote) break;
      if (c != '\\') Unterminated(p);  // a line break or NUL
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
        case 'u':
          p_ = p;
          o = EncodeUtf8(ReadCodePoint(), o);
          p = p_;
          break;
        default:
          *o++ = c;
      }
      MoveToStop(p, o, end, quote);
    }
    p_ = p;
    return AddSourceString(std::string_view(start, static_cast<size_t>(o - start)));
  }

  [[noreturn]] void Unterminated(const char* p) {
    p_ = p;
    Fail("Unterminated string");
  }

  // The code point of a \\u escape whose four digits begin at the cursor, and of the low
  // half of a surrogate pair that follows; a lone half becomes the replacement character.
  char32_t ReadCodePoint() {
    char32_t cp = ReadUnit();
    if (cp >= 0xD800 && cp <= 0xDBFF && p_ + 1 < end_ && p_[0] == '\\' && p_[1] == 'u') {
      const char* save = p_;
      p_ += 2;
      char32_t low = ReadUnit();
      if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      p_ = save;
      return text::kReplacementChar;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return text::kReplacementChar;
    return cp;
  }

  char32_t ReadUnit() {
    if (end_ - p_ < 4) Fail("Illegal escape.");
    int d0 = kHex.t[static_cast<unsigned char>(p_[0])];
    int d1 = kHex.t[static_cast<unsigned char>(p_[1])];
    int d2 = kHex.t[static_cast<unsigned char>(p_[2])];
    int d3 = kHex.t[static_cast<unsigned char>(p_[3])];
    if ((d0 | d1 | d2 | d3) < 0) Fail("Illegal escape.");
    p_ += 4;
    return static_cast<char32_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
  }

  // An unquoted value. A plain number that a terminator follows at once, as in most
  // documents, is classified from the one scan that found its end.
  uint32_t ParseRun() {
    const char* const start = p_;
    if (StartsNumber(*start)) {
      DecimalScan scan = ScanDecimal(start);
      if (kTerminators.t[static_cast<unsigned char>(*scan.stop)]) {
        p_ = scan.stop;
        std::string_view run(start, static_cast<size_t>(scan.stop - start));
        uint32_t id;
        if (ClassifyNumber(run, scan, id)) return id;
        return AddSourceString(run);
      }
    }
    std::string_view run = ScanRun();
    uint32_t id;
    if (run.size() <= 5 && ClassifyWord(run, id)) return id;
    if (StartsNumber(run[0]) && ClassifyNumber(run, ScanDecimal(run.data()), id)) return id;
    return AddSourceString(run);
  }

  // The unquoted text from the cursor to the next terminator, trimmed; raises
  // "Missing value." when there is none.
  std::string_view ScanRun() {
    const char* const start = p_;
    const char* p = start;
    while (!kTerminators.t[static_cast<unsigned char>(*p)]) ++p;
    p_ = p;
    std::string_view run = Trim(start, p);
    if (run.empty()) {
      if (p_ < end_) ++p_;
      Fail("Missing value.");
    }
    return run;
  }

  bool ClassifyWord(std::string_view run, uint32_t& id) {
    if (text::EqualsIgnoreCase(run, "true") || text::EqualsIgnoreCase(run, "false")) {
      id = AddNode(JsonKind::kBoolean, run.size() == 4 ? 1 : 0);
      return true;
    }
    if (text::EqualsIgnoreCase(run, "null")) {
      id = AddNode(JsonKind::kNull);
      return true;
    }
    return false;
  }

  // Plain decimal runs (sign, digits, one ".") are read in one pass; a float with at most
  // 15 digits is exact as mantissa / 10^k. Everything else takes the general rules.
  // REQUIRES: `run` starts a number and `scan` is ScanDecimal of its first character.
  [[gnu::always_inline]] bool ClassifyNumber(std::string_view run, const DecimalScan& scan,
                                             uint32_t& id) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (scan.stop == run.data() + run.size() && scan.digits > 0) {
      if (scan.dot && scan.digits <= 15) {
        double v = static_cast<double>(scan.mantissa) / kPow10[scan.fraction];
        id = AddFloat(scan.negative ? -v : v);
        return true;
      }
      if (!scan.dot && scan.digits <= 18 && !(run[0] == '0' && run.size() > 1)) {
        auto v = static_cast<int64_t>(scan.mantissa);
        id = AddNode(JsonKind::kInteger, scan.negative ? -v : v);
        return true;
      }
    }
    return ClassifyLongNumber(run, scan, id);
  }

  // ClassifyNumber's rarer cases.
  bool ClassifyLongNumber(std::string_view run, const DecimalScan& scan, uint32_t& id) {
    if (scan.stop == run.data() + run.size() && scan.digits > 0) {
      if (scan.dot) {  // more than 15 digits
        double v;
        if (!ParseFloatRun(run, v)) return false;  // the run with its own sign
        id = AddFloat(v);
        return true;
      }
      if (run[0] == '0' && run.size() > 1) {
        id = AddNode(JsonKind::kInteger, 0);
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
      id = AddNode(JsonKind::kInteger, static_cast<int64_t>(v));
      return true;
    }
    double d;
    if (run.find_first_of(".,eE") != std::string_view::npos) {
      if (!ParseFloatRun(run, d)) return false;
      id = AddFloat(d);
      return true;
    }
    if (c0 == '0' && run.size() > 1) {
      id = AddNode(JsonKind::kInteger, 0);
      return true;
    }
    int64_t v;
    std::string_view digits = c0 == '+' ? run.substr(1) : run;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      id = AddNode(JsonKind::kInteger, v);
      return true;
    }
    if (r.ec == std::errc::result_out_of_range && text::TryStrToFloat(run, d, '.')) {
      id = AddFloat(d);
      return true;
    }
    return false;
  }

  uint32_t ParseKey(char c) {
    if (c == '"' || c == '\'') return ParseString(c);
    if (c == '{' || c == '[') Fail("Missing value.");
    --p_;
    return AddSourceString(ScanRun());  // an unquoted key is its text, whatever it looks like
  }

  // After a separator the next clean character is read once and, unless it closes the
  // container, begins the next member.
  uint32_t ParseObject() {
    uint32_t id = AddNode(JsonKind::kObject);
    size_t mark = pending_.size();
    char c = NextClean();
    for (;;) {
      if (c == 0) Fail("A TJSONObject text must end with \"}\"");
      if (c == '}') break;
      pending_.push_back(ParseKey(c));
      c = NextClean();
      if (c == '=') {
        if (p_ < end_ && *p_ == '>') ++p_;
      } else if (c != ':') {
        Fail("Expected a \":\" after a key");
      }
      pending_.push_back(ParseValue(NextClean()));
      c = NextClean();
      if (c == ',' || c == ';') {
        c = NextClean();
        if (c == '}') break;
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
      for (;;) {
        if (c == ',' || c == ';') {  // an empty element: null, and the separator read again
          --p_;
          pending_.push_back(AddNode(JsonKind::kNull));
        } else if (c == 0) {
          Fail("Expected a \",\" or \"]\"");
        } else {
          pending_.push_back(ParseValue(c));
        }
        c = NextClean();
        if (c == ',' || c == ';') {
          c = NextClean();
          if (c == ']') break;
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
    doc_.children.insert(doc_.children.end(), pending_.data() + mark,
                         pending_.data() + pending_.size());
    pending_.resize(mark);
  }

  Document& doc_;
  const std::string_view input_;
  char* const src_;
  const char* const end_;  // the source's NUL
  const char* p_;          // the cursor; one past end_ once the end has been read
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
  return d.source.capacity() + d.nodes.capacity() * sizeof(Node) +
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
  Parser parser(*doc, text);
  root = parser.ParseTop(expected);
  return doc;
}

}  // namespace json_internal
}  // namespace velmora::formats
