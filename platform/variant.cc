#include "platform/variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/error.h"
#include "platform/text/date_time.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora {

Variant Variant::Currency(double value) {
  Variant v(Type::kCurrency);
  // Scales, rounds to a whole number and scales back: 1.23456 becomes 12345.6, then 12346, then
  // 1.2346.
  v.float_ = std::nearbyint(value * 10000.0) / 10000.0;
  return v;
}

Variant Variant::DateTime(double days) {
  Variant v(Type::kDateTime);
  v.float_ = days;
  return v;
}

Variant Variant::Bytes(std::string bytes) {
  Variant v(Type::kBytes);
  v.text_ = std::move(bytes);
  return v;
}

Variant Variant::UInt64(uint64_t value) {
  // The cast keeps all 64 bits: 2^63 is stored as the lowest int64_t, and the flag below tells the
  // two apart.
  Variant v(static_cast<int64_t>(value));
  v.unsigned_ = value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return v;
}

std::string Variant::ToString() const {
  switch (type_) {
    case Type::kUnassigned:
    case Type::kNull:
      return "";
    case Type::kString:
    case Type::kBytes:
      return text_;
    case Type::kInteger:
      return unsigned_ ? std::to_string(static_cast<uint64_t>(int_)) : std::to_string(int_);
    case Type::kFloat:
    case Type::kCurrency:
      return text::FloatToStr(float_);
    case Type::kBoolean:
      return int_ ? "True" : "False";
    case Type::kDateTime:
      return text::DateTimeToStr(float_);
  }
  return "";
}

int64_t Variant::ToInt64() const {
  switch (type_) {
    case Type::kUnassigned:
    case Type::kNull:
      return 0;
    case Type::kInteger:
    case Type::kBoolean:
      // Without this check a large unsigned value would come out negative.
      if (unsigned_) throw ConversionError("'" + ToString() + "' is not a valid integer value");
      return int_;
    case Type::kFloat:
    case Type::kCurrency:
    case Type::kDateTime:
      // Written as a negated "less than" so that NaN, which fails every comparison, is refused
      // too. The bound stays just under 2^63, beyond which the cast below is undefined.
      if (!(std::abs(float_) < 9.2e18)) {
        throw ConversionError("'" + ToString() + "' is not a valid integer value");
      }
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      return static_cast<int64_t>(std::nearbyint(float_));
    case Type::kString:
    case Type::kBytes: {
      int64_t v;
      // Tried before the float route because a double holds whole numbers exactly only up to 2^53.
      if (text::TryStrToInt64(text_, v)) return v;
      double d;
      // A float text converts with rounding, as variant conversions do.
      if (text::TryStrToFloat(text_, d) && std::abs(d) < 9.2e18) {
        return static_cast<int64_t>(std::nearbyint(d));
      }
      throw ConversionError("'" + text_ + "' is not a valid integer value");
    }
  }
  return 0;
}

uint64_t Variant::ToUInt64() const {
  if (unsigned_) return static_cast<uint64_t>(int_);
  if (type_ == Type::kString || type_ == Type::kBytes) {
    std::string_view t = text::TrimView(text_);
    uint64_t u;
    auto r = std::from_chars(t.data(), t.data() + t.size(), u);
    // The whole trimmed text must be consumed. "12.6" stops at the point and "-5" fails, so both
    // go on to ToInt64, which rounds the first to 13; the negative one is refused below.
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return u;
  }
  int64_t v = ToInt64();
  if (v < 0) throw ConversionError("'" + ToString() + "' is not a valid integer value");
  return static_cast<uint64_t>(v);
}

int32_t Variant::ToInt32() const {
  // The range is checked after rounding, so 2147483647.4 still fits.
  int64_t v = ToInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw ConversionError("'" + ToString() + "' is not a valid integer value");
  }
  return static_cast<int32_t>(v);
}

double Variant::ToDouble() const {
  switch (type_) {
    case Type::kUnassigned:
    case Type::kNull:
      return 0;
    case Type::kInteger:
    case Type::kBoolean:
      return unsigned_ ? static_cast<double>(static_cast<uint64_t>(int_))
                       : static_cast<double>(int_);
    case Type::kFloat:
    case Type::kCurrency:
    case Type::kDateTime:
      return float_;
    case Type::kString:
    case Type::kBytes:
      return text::StrToFloat(text_);
  }
  return 0;
}

bool Variant::ToBool() const {
  switch (type_) {
    case Type::kString:
    case Type::kBytes: {
      std::string_view t = text::TrimView(text_);
      if (text::EqualsIgnoreCase(t, "true")) return true;
      if (text::EqualsIgnoreCase(t, "false")) return false;
      double d;
      if (text::TryStrToFloat(t, d)) return d != 0;
      throw ConversionError("'" + text_ + "' is not a valid boolean value");
    }
    default:
      return ToDouble() != 0;
  }
}

double Variant::ToDateTime() const {
  if (type_ == Type::kString || type_ == Type::kBytes) {
    double d;
    if (text::TryStrToDateTime(text_, d)) return d;
    // Text that is no date may still be a plain day count.
    if (text::TryStrToFloat(text_, d)) return d;
    throw ConversionError("'" + text_ + "' is not a valid date and time");
  }
  return ToDouble();
}

std::string Variant::ToBytes() const { return ToString(); }

}  // namespace velmora
