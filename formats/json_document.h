// The parsed form of a JSON text that the reader's handles share: a flat array of nodes,
// the children of every container contiguous, strings as spans of the source or of an
// arena. Internal to the JSON reader; immutable once parsed.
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
  bool inArena;  // a string whose escapes were undone into the arena
  union {
    uint32_t count;   // containers: pairs or elements
    uint32_t length;  // strings
  };
  union {
    uint32_t offset;  // strings: span in the source or arena; containers: first child slot
    int64_t integer;  // integers, booleans as 0/1
    double real;
  };

  bool IsContainer() const { return kind == JsonKind::kObject || kind == JsonKind::kArray; }
  // Pairs or elements; 0 for a scalar, which a handle taken with the wrong As... may ask.
  uint32_t ChildCount() const { return IsContainer() ? count : 0; }
};
static_assert(sizeof(Node) == 16);

struct Document {
  std::string source;
  // Decoded strings. Decoding never lengthens a string, so a buffer the size of the
  // source holds them all and is written through a plain pointer.
  std::unique_ptr<char[]> arena;
  size_t arenaUsed = 0;
  size_t arenaCapacity = 0;
  std::vector<Node> nodes;
  // Children of each container, contiguous: objects hold key, value, key, value...
  std::vector<uint32_t> children;

  std::string_view Text(const Node& n) const {
    const char* base = n.inArena ? arena.get() : source.data();
    return std::string_view(base + n.offset, n.length);
  }

  void PrepareArena(size_t size) {
    if (arenaCapacity < size) {
      arena = std::make_unique_for_overwrite<char[]>(size);
      arenaCapacity = size;
    }
    arenaUsed = 0;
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
