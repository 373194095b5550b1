// The parsed form of a JSON text that the reader's handles share: a flat array of nodes,
// the children of every container contiguous, strings as spans of the document's copy of
// the text, where their escapes were undone in place. Internal to the JSON reader;
// immutable once parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_reader.h"

namespace velmora::formats {
namespace json_internal {

// 16 bytes: a kind uses only its own fields, so the sizes and the values share space.
struct Node {
  JsonKind kind;
  union {
    uint32_t count;   // containers: pairs or elements
    uint32_t length;  // strings
  };
  union {
    uint32_t offset;  // strings: span in the source; containers: first child slot
    int64_t integer;  // integers, booleans as 0/1
    double real;
  };

  bool IsContainer() const { return kind == JsonKind::kObject || kind == JsonKind::kArray; }
  // Pairs or elements; 0 for a scalar, which a handle taken with the wrong As... may ask.
  uint32_t ChildCount() const { return IsContainer() ? count : 0; }
};
static_assert(sizeof(Node) == 16);

struct Document {
  // The parsed text; a string with escapes holds its decoded form at its start (decoding
  // never lengthens a string).
  std::string source;
  std::vector<Node> nodes;
  // Children of each container, contiguous: objects hold key, value, key, value...
  std::vector<uint32_t> children;

  std::string_view Text(const Node& n) const {
    return std::string_view(source.data() + n.offset, n.length);
  }

  uint32_t Child(const Node& container, size_t i) const { return children[container.offset + i]; }
};

// Parses `text`, which must begin with `expected` ("{", "[" or 0 for any value); sets the
// root node. Raises JsonParseError.
std::shared_ptr<Document> Parse(std::string_view text, char expected, uint32_t& root);
// Appends a node as JSON text written by the reader's own writer.
void Write(const Document& doc, uint32_t id, std::string& out);

}  // namespace json_internal
}  // namespace velmora::formats
