// GUIDs and their braced text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::formats {

struct Guid {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};
  bool operator==(const Guid&) const = default;
};

// Fills `guid` from a braced text; any other shape leaves `guid` as it was. Digits are
// read as upper-case hexadecimal: a lower-case "a" to "f" raises ConversionError, and any
// other character in a group is taken as the digit 0.
void StringToGUID(std::string_view text, Guid& guid);
std::string GUIDToString(const Guid& guid);

}  // namespace velmora::formats
