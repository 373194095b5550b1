/*
 * Converts GUIDs to and from braced text. StringToGUID checks the punctuation first, which also
 * guarantees the length, so ReadHex can index each group without bounds checks of its own.
 */
#include "formats/guid.h"

#include <cstdio>

#include "platform/error.h"

namespace velmora::formats {
namespace {

uint64_t ReadHex(std::string_view text, size_t from, size_t count) {
  uint64_t v = 0;
  for (size_t i = from; i < from + count; ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      throw ConversionError("'" + std::string(text) + "' is not a valid GUID value");
    } else {
      digit = 0;  // accepted, and worth nothing
    }
    // Each character shifts in four bits, so the longest group, eight digits, fills 32 bits.
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  return v;
}

}  // namespace

void StringToGUID(std::string_view text, Guid& guid) {
  // Positions are 0-based here: "{" at 0, dashes at 9, 14, 19 and 24, "}" at 37.
  if (text.size() < 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-' || text[37] != '}') {
    return;
  }
  // Parsing goes into a local value, so a throw from ReadHex midway leaves the caller's guid
  // untouched.
  Guid g;
  g.D1 = static_cast<uint32_t>(ReadHex(text, 1, 8));
  g.D2 = static_cast<uint16_t>(ReadHex(text, 10, 4));
  g.D3 = static_cast<uint16_t>(ReadHex(text, 15, 4));
  g.D4[0] = static_cast<uint8_t>(ReadHex(text, 20, 2));
  g.D4[1] = static_cast<uint8_t>(ReadHex(text, 22, 2));
  for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(ReadHex(text, 25 + 2 * i, 2));
  guid = g;
}

std::string GUIDToString(const Guid& g) {
  char buf[40];
  // Upper-case digits matter, since StringToGUID rejects lower-case ones. The text takes 38
  // characters plus the terminator.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2,
                g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

}  // namespace velmora::formats
