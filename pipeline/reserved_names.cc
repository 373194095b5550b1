/*
 * Looks names up in one table, in two ways. ReservedInFieldName scans a header or body field name
 * for table entries anywhere inside it, while ReservedParam takes one entry's spelling and asks
 * the parameter list for it. The two constants computed from the table at compile time keep the
 * scan cheap on long names.
 */
#include "pipeline/reserved_names.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

// Entries must stand in the order of Reserved, because the enum value is the index here.
constexpr std::array<std::string_view, 12> kNames = {
    "dwwelcomemessage", "dwaccesstag",       "datacompression", "dwencodestrings",
    "dwusecript",       "dwassyncexec",      "binaryrequest",   "BinaryCompatibleMode",
    "dwconnectiondefs", "dwservereventname", "MetadataRequest", "binarydata"};
// kServerEventName has value 9, so this is 10 and the last two names are left out of the
// field-name scan.
constexpr size_t kFieldNames = static_cast<size_t>(Reserved::kServerEventName) + 1;

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The shortest name a field name can hold, and the letters (lower case) such names begin with.
constexpr size_t kShortestFieldName = [] {
  size_t shortest = SIZE_MAX;
  for (size_t i = 0; i < kFieldNames; ++i) shortest = std::min(shortest, kNames[i].size());
  return shortest;
}();
constexpr std::array<bool, 256> kFirstLetters = [] {
  std::array<bool, 256> first{};
  for (size_t i = 0; i < kFieldNames; ++i)
    first[static_cast<unsigned char>(Lower(kNames[i][0]))] = true;
  return first;
}();

}  // namespace

std::string_view ReservedName(Reserved name) { return kNames[static_cast<size_t>(name)]; }

std::optional<Reserved> ReservedInFieldName(std::string_view fieldName, bool async) {
  // One pass over the name (which may be as long as the body) notes every name it holds.
  uint32_t held = 0;
  if (fieldName.size() < kShortestFieldName) return std::nullopt;
  // The shortest entry, "dwusecript", has 10 characters, so a 12-character name is tried at
  // offsets 0, 1 and 2.
  for (size_t at = 0; at + kShortestFieldName <= fieldName.size(); ++at) {
    char c = Lower(fieldName[at]);
    if (!kFirstLetters[static_cast<unsigned char>(c)]) continue;
    for (size_t i = 0; i < kFieldNames; ++i) {
      if (c == Lower(kNames[i][0]) && text::StartsWithIgnoreCase(fieldName.substr(at), kNames[i])) {
        held |= 1u << i;
      }
    }
  }
  // Table order decides, not position in the text: "binaryrequest-dwaccesstag" gives kAccessTag,
  // bit 1, before kBinaryRequest, bit 6.
  for (size_t i = 0; i < kFieldNames; ++i) {
    auto r = static_cast<Reserved>(i);
    // Skipping rather than returning lets a later name held by the same field still be found.
    if (r == Reserved::kAsync && async) continue;
    if (held & (1u << i)) return r;
  }
  return std::nullopt;
}

formats::TJSONParam* ReservedParam(const formats::TDWParams& params, Reserved name) {
  return params.GetRecName(ReservedName(name));
}

}  // namespace velmora::pipeline
