// The strict, streaming (pull) reader of the JSON storage documents that uploads arrive in
// (formats/storage_json.h). It walks the text token by token and builds no tree: a loader
// that knows the order of the members it expects keeps only what it wants, so its memory
// follows what it keeps, not the document. The wire's reader (json_reader.h) is the other
// one: lenient, and it builds a whole document.
//
// Accepted, and nothing more: blanks (space, tab, CR, LF) between tokens; double-quoted
// strings with the escapes \" \/ \\ \b \f \n \r \t and \uXXXX (surrogates only in pairs);
// unescaped characters as UTF-8 of one to three bytes, neither overlong nor a surrogate;
// numbers as runs of + - . 0-9 E e (the caller judges the run); true, false, null; and
// only blanks after the root value. A leading byte-order mark is skipped.
//
// Every fault raises Error("[FDBS] Invalid JSON storage document: <problem> at byte <n>"),
// the loader's format error. One reader per thread; the text must outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::formats {

class JsonPullReader {
 public:
  enum class Kind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };
  // The characters a number is a run of.
  static constexpr std::string_view kNumberChars = "+-.0123456789Ee";

  explicit JsonPullReader(std::string_view text);

  // The kind of the next value, not yet read; raises when no value starts there.
  Kind Peek();

  // An object: BeginObject, then NextMember until it returns false at the closing brace;
  // after each member read its value (or SkipValue). Arrays alike with NextElement.
  void BeginObject();
  bool NextMember(std::string& name);
  void BeginArray();
  bool NextElement();

  // Scalars; each raises when the next value is of another kind. The views stay valid
  // until the next call.
  std::string_view String();
  std::string_view Number();
  bool Boolean();
  void Null();
  // Any value, nested ones included, read and dropped.
  void SkipValue();

  // REQUIRES: the root value read. Raises unless only blanks follow it.
  void Finish();

  // Raises the format error for a problem at the reader's position.
  [[noreturn]] void Fail(std::string_view problem) const;

 private:
  void SkipBlanks();
  char At() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void Open(char bracket);
  bool Continue(char close);
  void Expect(Kind kind, std::string_view what);
  // Reads the rest of a string whose escapes start at pos_ into decoded_.
  void DecodeEscapes();
  char32_t Hex4();
  // Checks one unescaped UTF-8 character at pos_ and moves past it.
  void SkipUtf8();

  std::string_view text_;
  size_t pos_ = 0;
  // One entry per open object or array: whether its next member or element is its first.
  std::vector<bool> first_;
  std::string decoded_;
};

}  // namespace velmora::formats
