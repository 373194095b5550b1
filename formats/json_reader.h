// The lenient JSON reader that every parser of the wire formats uses. It accepts standard
// JSON plus single-quoted strings, comments (#, //, /* */), unquoted values, "=" or "=>"
// after keys, ";" between members, a trailing separator and empty array elements.
//
// A parse builds an immutable document in one pass (flat node array, strings as spans of
// its copy of the input, escapes undone in place); TDWJSONObject, TDWJSONArray and JsonElement are
// cheap handles that share it. Objects keep their pairs in text order, duplicates
// included; key lookups ignore letter case and find the first pair. Handles may be copied
// and used from any thread; the document is never written after the parse.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace velmora::formats {

// The problem text followed by the position and the input, as the wire promises.
class JsonParseError : public Error {
 public:
  using Error::Error;
};

enum class JsonKind : uint8_t { kNull, kString, kInteger, kFloat, kBoolean, kObject, kArray };

struct TDWJSONPair {
  std::string name;
  std::string value;  // see JsonElement::AsText
  JsonKind kind = JsonKind::kNull;
  bool isnull = true;
};

namespace json_internal {
struct Document;
}

class TDWJSONObject;
class TDWJSONArray;

// One value inside a document.
class JsonElement {
 public:
  JsonElement() = default;

  JsonKind Kind() const;
  bool IsNull() const { return Kind() == JsonKind::kNull; }
  bool IsObject() const { return Kind() == JsonKind::kObject; }
  bool IsArray() const { return Kind() == JsonKind::kArray; }
  // Strings without quotes and with escapes undone; numbers in their text form (floats
  // with "." as separator); "true"/"false"; empty for null; objects and arrays as JSON
  // written by the reader's own writer.
  std::string AsText() const;
  // The string's characters without a copy (empty for other kinds).
  std::string_view StringView() const;
  int64_t AsInt64() const;  // integers, booleans as 0/1, floats truncated; else 0
  double AsDouble() const;
  TDWJSONObject AsObject() const;  // REQUIRES: IsObject()
  TDWJSONArray AsArray() const;    // REQUIRES: IsArray()

 protected:
  friend class TDWJSONObject;
  friend class TDWJSONArray;
  friend JsonElement ParseJSONValue(std::string_view text);
  JsonElement(std::shared_ptr<const json_internal::Document> doc, uint32_t node)
      : doc_(std::move(doc)), node_(node) {}

  std::shared_ptr<const json_internal::Document> doc_;
  uint32_t node_ = 0;
};

class TDWJSONObject : public JsonElement {
 public:
  // Parses a text that must hold an object; raises JsonParseError otherwise.
  explicit TDWJSONObject(std::string_view text);

  size_t PairCount() const;
  // The i-th pair; beyond the last pair an empty pair (null, no name).
  TDWJSONPair GetPair(size_t i) const;
  std::string_view Key(size_t i) const;
  JsonElement ValueAt(size_t i) const;  // REQUIRES: i < PairCount()
  bool Has(std::string_view key) const;
  // The first pair with that key, ignoring case; raises JsonParseError
  // `TJSONObject["key"] not found.` when absent.
  JsonElement Get(std::string_view key) const;
  std::string ToJSON() const { return AsText(); }

 private:
  friend class JsonElement;
  using JsonElement::JsonElement;
  int Find(std::string_view key) const;
};

class TDWJSONArray : public JsonElement {
 public:
  // Parses a text that must hold an array; raises JsonParseError otherwise.
  explicit TDWJSONArray(std::string_view text);

  size_t ElementCount() const;
  JsonElement Element(size_t i) const;  // REQUIRES: i < ElementCount()
  std::string ToJSON() const { return AsText(); }

 private:
  friend class JsonElement;
  using JsonElement::JsonElement;
};

// Parses any JSON value (object, array or scalar).
JsonElement ParseJSONValue(std::string_view text);

}  // namespace velmora::formats
