/*
 * Reads values out of a parsed document and turns them back into text. A handle is a shared
 * document plus a node index, so an accessor looks the node up and converts it on the spot;
 * nothing is cached. The constructors and ParseJSONValue run the parser and take over its root
 * node, and child handles share the same document. An object's children alternate key and value,
 * so pair i sits at 2i and 2i + 1. A handle without a document reads as null with no members.
 */
#include "formats/json_reader.h"

#include <cmath>

#include "formats/escaping.h"
#include "formats/json_document.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace json_internal {
namespace {

void WriteString(std::string_view s, std::string& out) {
  out += '"';
  out += escape_chars(s, true);
  out += '"';
}

}  // namespace

// Appends to out and recurses once per nesting level. Numbers are rebuilt from their values, not
// copied from the input, so 1.50 comes out as 1.5.
void Write(const Document& doc, uint32_t id, std::string& out) {
  const Node& n = doc.nodes[id];
  switch (n.kind) {
    case JsonKind::kNull:
      out += "null";
      break;
    case JsonKind::kBoolean:
      out += n.integer ? "true" : "false";
      break;
    case JsonKind::kInteger:
      out += std::to_string(n.integer);
      break;
    case JsonKind::kFloat:
      out += text::FloatToStr(n.real, '.');
      break;
    case JsonKind::kString:
      WriteString(doc.Text(n), out);
      break;
    case JsonKind::kObject:
      out += '{';
      for (uint32_t k = 0; k < n.count; ++k) {
        if (k) out += ',';
        // The count is of pairs, not children: for k = 1 the key is child 2 and the value child 3.
        WriteString(doc.Text(doc.nodes[doc.Child(n, 2 * k)]), out);
        out += ':';
        Write(doc, doc.Child(n, 2 * k + 1), out);
      }
      out += '}';
      break;
    case JsonKind::kArray:
      out += '[';
      for (uint32_t k = 0; k < n.count; ++k) {
        if (k) out += ',';
        Write(doc, doc.Child(n, k), out);
      }
      out += ']';
      break;
  }
}

}  // namespace json_internal

using json_internal::Document;
using json_internal::Node;

JsonKind JsonElement::Kind() const { return doc_ ? doc_->nodes[node_].kind : JsonKind::kNull; }

// Only a string at the top goes out bare; strings inside an object or array pass through Write and
// keep quotes and escapes. Likewise null is empty here but "null" when nested.
std::string JsonElement::AsText() const {
  if (!doc_) return {};
  const Node& n = doc_->nodes[node_];
  switch (n.kind) {
    case JsonKind::kNull:
      return {};
    case JsonKind::kString:
      return std::string(doc_->Text(n));
    default: {
      std::string out;
      json_internal::Write(*doc_, node_, out);
      return out;
    }
  }
}

std::string_view JsonElement::StringView() const {
  if (!doc_) return {};
  const Node& n = doc_->nodes[node_];
  return n.kind == JsonKind::kString ? doc_->Text(n) : std::string_view();
}

int64_t JsonElement::AsInt64() const {
  if (!doc_) return 0;
  const Node& n = doc_->nodes[node_];
  if (n.kind == JsonKind::kInteger || n.kind == JsonKind::kBoolean) return n.integer;
  // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow. 1E19 gives 0, and
  // 2.9 gives 2.
  if (n.kind == JsonKind::kFloat && std::abs(n.real) < 9.2e18) {
    return static_cast<int64_t>(n.real);
  }
  return 0;
}

double JsonElement::AsDouble() const {
  if (!doc_) return 0;
  const Node& n = doc_->nodes[node_];
  if (n.kind == JsonKind::kFloat) return n.real;
  return static_cast<double>(AsInt64());
}

TDWJSONObject JsonElement::AsObject() const { return TDWJSONObject(doc_, node_); }
TDWJSONArray JsonElement::AsArray() const { return TDWJSONArray(doc_, node_); }

// Parse also sets node_, to the root's index.
TDWJSONObject::TDWJSONObject(std::string_view text) {
  doc_ = json_internal::Parse(text, '{', node_);
}

size_t TDWJSONObject::PairCount() const { return doc_ ? doc_->nodes[node_].ChildCount() : 0; }

std::string_view TDWJSONObject::Key(size_t i) const {
  const Node& n = doc_->nodes[node_];
  return doc_->Text(doc_->nodes[doc_->Child(n, 2 * i)]);
}

JsonElement TDWJSONObject::ValueAt(size_t i) const {
  return JsonElement(doc_, doc_->Child(doc_->nodes[node_], 2 * i + 1));
}

// Copies the name and builds the value's text, which for a nested object means writing all of it;
// ValueAt avoids that.
TDWJSONPair TDWJSONObject::GetPair(size_t i) const {
  TDWJSONPair pair;
  if (i >= PairCount()) return pair;
  JsonElement v = ValueAt(i);
  pair.name = std::string(Key(i));
  pair.kind = v.Kind();
  pair.isnull = pair.kind == JsonKind::kNull;
  pair.value = v.AsText();
  return pair;
}

// A linear scan, so a lookup costs up to one comparison per pair.
int TDWJSONObject::Find(std::string_view key) const {
  size_t count = PairCount();
  for (size_t i = 0; i < count; ++i) {
    if (text::EqualsIgnoreCase(Key(i), key)) return static_cast<int>(i);
  }
  return -1;
}

bool TDWJSONObject::Has(std::string_view key) const { return Find(key) >= 0; }

JsonElement TDWJSONObject::Get(std::string_view key) const {
  int i = Find(key);
  if (i < 0) throw JsonParseError("TJSONObject[\"" + std::string(key) + "\"] not found.");
  return ValueAt(static_cast<size_t>(i));
}

TDWJSONArray::TDWJSONArray(std::string_view text) { doc_ = json_internal::Parse(text, '[', node_); }

size_t TDWJSONArray::ElementCount() const {
  return doc_ ? doc_->nodes[node_].ChildCount() : 0;
}

JsonElement TDWJSONArray::Element(size_t i) const {
  return JsonElement(doc_, doc_->Child(doc_->nodes[node_], i));
}

JsonElement ParseJSONValue(std::string_view text) {
  uint32_t root;
  // A separate statement, because root must be set before it is passed on, and the order of
  // arguments within one call is not fixed.
  auto doc = json_internal::Parse(text, 0, root);
  return JsonElement(std::move(doc), root);
}

}  // namespace velmora::formats
