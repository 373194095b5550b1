/*
 * Walks a JSON text from front to back without building a tree: the caller asks for the kind of
 * value it expects, and the cursor `pos_` moves past it. Peek classifies the next value, and the
 * typed readers build on it. After BeginObject or BeginArray, the caller alternates NextMember or
 * NextElement with reading exactly one value, until the call returns false and closes the
 * container. `first_` holds one flag per open container. A mismatch throws an Error that gives the
 * byte position.
 */
#include "formats/json_pull_reader.h"

#include "platform/error.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

// Far beyond the storage format's own nesting; keeps SkipValue's recursion bounded.
constexpr size_t kMaxDepth = 64;

}  // namespace

JsonPullReader::JsonPullReader(std::string_view text) : text_(text) {
  // A byte order mark is stepped over, not cut off, so reported positions still count its three
  // bytes.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void JsonPullReader::Fail(std::string_view problem) const {
  throw Error("[FDBS] Invalid JSON storage document: " + std::string(problem) + " at byte " +
              std::to_string(pos_));
}

void JsonPullReader::SkipBlanks() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
    ++pos_;
  }
}

// Consumes blanks but not the value, so it may be called repeatedly. Words match by prefix: in
// "truex" the "x" is left for the next call to reject.
JsonPullReader::Kind JsonPullReader::Peek() {
  SkipBlanks();
  switch (At()) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
      if (text_.substr(pos_, 4) == "true") return Kind::kTrue;
      break;
    case 'f':
      if (text_.substr(pos_, 5) == "false") return Kind::kFalse;
      break;
    case 'n':
      if (text_.substr(pos_, 4) == "null") return Kind::kNull;
      break;
    default:
      if (pos_ < text_.size() && kNumberChars.find(At()) != std::string_view::npos) {
        return Kind::kNumber;
      }
  }
  Fail(pos_ < text_.size() ? "no value starts here" : "the document ends early");
}

void JsonPullReader::Expect(Kind kind, std::string_view what) {
  if (Peek() != kind) Fail("expected " + std::string(what));
}

void JsonPullReader::Open(char bracket) {
  Expect(bracket == '{' ? Kind::kObject : Kind::kArray, bracket == '{' ? "an object" : "an array");
  // Checked before the push: 64 containers may be open at once, and opening a 65th fails.
  if (first_.size() >= kMaxDepth) Fail("nesting too deep");
  ++pos_;
  first_.push_back(true);
}

void JsonPullReader::BeginObject() { Open('{'); }
void JsonPullReader::BeginArray() { Open('['); }

// REQUIRES: a container is open, as `first_` must not be empty. For "[1,2]" the first call needs
// no comma, the second consumes one, and the third meets "]" and pops the flag. The bracket is
// tested only before a comma, so in "[1,]" the read that follows the comma fails.
bool JsonPullReader::Continue(char close) {
  SkipBlanks();
  if (At() == close) {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (At() != ',') Fail(std::string("expected \",\" or \"") + close + "\"");
    ++pos_;
  }
  first_.back() = false;
  return true;
}

bool JsonPullReader::NextMember(std::string& name) {
  if (!Continue('}')) return false;
  SkipBlanks();
  if (At() != '"') Fail("expected a member name");
  // Copied, because a value with escapes would overwrite the `decoded_` buffer the view may point
  // into.
  name.assign(String());
  SkipBlanks();
  if (At() != ':') Fail("expected \":\" after a member name");
  ++pos_;
  return true;
}

bool JsonPullReader::NextElement() { return Continue(']'); }

// Checks no number grammar: the run of number characters is returned as it stands, for the caller
// to convert.
std::string_view JsonPullReader::Number() {
  Expect(Kind::kNumber, "a number");
  size_t start = pos_;
  while (pos_ < text_.size() && kNumberChars.find(text_[pos_]) != std::string_view::npos) ++pos_;
  return text_.substr(start, pos_ - start);
}

bool JsonPullReader::Boolean() {
  Kind k = Peek();
  if (k != Kind::kTrue && k != Kind::kFalse) Fail("expected true or false");
  pos_ += k == Kind::kTrue ? 4 : 5;
  return k == Kind::kTrue;
}

void JsonPullReader::Null() {
  Expect(Kind::kNull, "null");
  pos_ += 4;
}

// Skipped values pass through the ordinary readers, so errors in them still throw. Open's depth
// limit bounds the recursion.
void JsonPullReader::SkipValue() {
  std::string name;
  switch (Peek()) {
    case Kind::kObject:
      BeginObject();
      while (NextMember(name)) SkipValue();
      break;
    case Kind::kArray:
      BeginArray();
      while (NextElement()) SkipValue();
      break;
    case Kind::kString:
      String();
      break;
    case Kind::kNumber:
      Number();
      break;
    case Kind::kTrue:
    case Kind::kFalse:
      Boolean();
      break;
    case Kind::kNull:
      Null();
      break;
  }
}

void JsonPullReader::Finish() {
  SkipBlanks();
  if (pos_ != text_.size()) Fail("text after the document");
}

void JsonPullReader::SkipUtf8() {
  size_t start = pos_;
  char32_t cp = text::NextCodePoint(text_, pos_);
  // The decoder gives U+FFFD for every malformed, overlong or surrogate form; only its own
  // three bytes stand for it.
  bool malformed =
      cp == text::kReplacementChar && text_.substr(start, pos_ - start) != "\xEF\xBF\xBD";
  if (malformed || cp > 0xFFFF) {
    // Back to the sequence's first byte, so that the error points there.
    pos_ = start;
    Fail(malformed ? "malformed UTF-8" : "UTF-8 of four bytes (escape it as a surrogate pair)");
  }
}

// A string with escapes is returned as a view of `decoded_`, valid only until the next such string
// is read.
std::string_view JsonPullReader::String() {
  Expect(Kind::kString, "a string");
  size_t start = ++pos_;
  // Most strings hold no escape: they are views of the text.
  for (;;) {
    if (pos_ >= text_.size()) Fail("unterminated string");
    auto c = static_cast<unsigned char>(text_[pos_]);
    // The old `pos_` gives the length, so the view leaves out the closing quote while the cursor
    // passes it.
    if (c == '"') return text_.substr(start, pos_++ - start);
    if (c == '\\') break;
    if (c < 0x80) {
      ++pos_;
    } else {
      SkipUtf8();
    }
  }
  // Keeps the plain text before the first backslash; decoding resumes at that backslash.
  decoded_.assign(text_, start, pos_ - start);
  DecodeEscapes();
  return decoded_;
}

char32_t JsonPullReader::Hex4() {
  char32_t v = 0;
  for (int k = 0; k < 4; ++k, ++pos_) {
    int d = pos_ < text_.size() ? text::HexDigitValue(text_[pos_]) : -1;
    if (d < 0) Fail("\\u needs four hexadecimal digits");
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

void JsonPullReader::DecodeEscapes() {
  for (;;) {
    if (pos_ >= text_.size()) Fail("unterminated string");
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c != '\\') {
      size_t start = pos_;
      if (c < 0x80) {
        ++pos_;
      } else {
        SkipUtf8();
      }
      decoded_.append(text_, start, pos_ - start);
      continue;
    }
    if (++pos_ >= text_.size()) Fail("unterminated string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
      case '/':
      case '\\':
        decoded_ += e;
        break;
      case 'b':
        decoded_ += '\b';
        break;
      case 'f':
        decoded_ += '\f';
        break;
      case 'n':
        decoded_ += '\n';
        break;
      case 'r':
        decoded_ += '\r';
        break;
      case 't':
        decoded_ += '\t';
        break;
      case 'u': {
        char32_t cp = Hex4();
        // Hex4 has already consumed the digits, so the reported position lies after them.
        if (cp >= 0xDC00 && cp <= 0xDFFF) Fail("a low surrogate without a high one");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") Fail("a high surrogate without a low one");
          pos_ += 2;
          char32_t low = Hex4();
          if (low < 0xDC00 || low > 0xDFFF) Fail("a high surrogate without a low one");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::AppendUtf8(decoded_, cp);
        break;
      }
      default:
        // Back onto the character after the backslash, which the error then points at. Only
        // printable ASCII is quoted in the message.
        --pos_;
        Fail(e > ' ' && e < 0x7F ? std::string("the escape \\") + e + " is not allowed"
                                 : std::string("an escape of no allowed character"));
    }
  }
}

}  // namespace velmora::formats
