// The decimal marker: enveloped numbers carry the letter D where the locale puts its
// decimal separator, so their wire text is the same on every server.
#pragma once

#include <string>
#include <string_view>

#include "formats/enums.h"

namespace velmora::formats {

// jmEnvelope and jmUndefined: the local separator becomes "D". jmPureJSON: kept, or
// replaced by `wanted` when that is set and differs.
std::string BuildStringFloat(std::string_view number, TJsonMode mode = TJsonMode::jmEnvelope,
                             std::string_view wanted = {});
// Every "D" becomes the local separator, ready for the local parser.
std::string BuildFloatString(std::string_view number);

// A float in general 15-digit form, then through BuildStringFloat.
std::string FloatToWire(double value, TJsonMode mode = TJsonMode::jmEnvelope,
                        std::string_view wanted = {});
// A wire text ("12D5", or one with the local separator) as a float; ConversionError
// when it is no number.
double WireToFloat(std::string_view number);

}  // namespace velmora::formats
