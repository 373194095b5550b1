#include "pipeline/reserved_names.h"

#include <array>

#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

constexpr std::array<std::string_view, 12> kNames = {
    "dwwelcomemessage", "dwaccesstag",       "datacompression", "dwencodestrings",
    "dwusecript",       "dwassyncexec",      "binaryrequest",   "BinaryCompatibleMode",
    "dwconnectiondefs", "dwservereventname", "MetadataRequest", "binarydata"};
constexpr size_t kFieldNames = static_cast<size_t>(Reserved::kServerEventName) + 1;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string_view ReservedName(Reserved name) { return kNames[static_cast<size_t>(name)]; }

std::optional<Reserved> ReservedInFieldName(std::string_view fieldName, bool async) {
  // One pass over the name (which may be as long as the body) notes every name it holds.
  uint32_t held = 0;
  for (size_t at = 0; at < fieldName.size(); ++at) {
    char c = Lower(fieldName[at]);
    for (size_t i = 0; i < kFieldNames; ++i) {
      if (c == Lower(kNames[i][0]) && text::StartsWithIgnoreCase(fieldName.substr(at), kNames[i])) {
        held |= 1u << i;
      }
    }
  }
  for (size_t i = 0; i < kFieldNames; ++i) {
    auto r = static_cast<Reserved>(i);
    if (r == Reserved::kAsync && async) continue;
    if (held & (1u << i)) return r;
  }
  return std::nullopt;
}

formats::TJSONParam* ReservedParam(const formats::TDWParams& params, Reserved name) {
  return params.GetRecName(ReservedName(name));
}

}  // namespace velmora::pipeline
