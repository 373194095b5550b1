// A dynamically typed value as the database layer and the parameter accessors exchange
// it: unassigned, null, text, integer (signed 64-bit, or an unsigned column's value above
// that range), float, currency, boolean, date-time (a day count since 30 December 1899) or
// bytes. Conversions follow the process's number and date conventions and raise
// ConversionError when a text is not the number or date asked for.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velmora {

class Variant {
 public:
  enum class Type {
    kUnassigned,
    kNull,
    kString,
    kInteger,
    kFloat,
    kCurrency,
    kBoolean,
    kDateTime,
    kBytes
  };

  Variant() = default;                                                         // unassigned
  Variant(const char* text) : type_(Type::kString), text_(text) {}             // NOLINT: implicit
  Variant(std::string text) : type_(Type::kString), text_(std::move(text)) {}  // NOLINT
  Variant(int value) : type_(Type::kInteger), int_(value) {}                   // NOLINT
  Variant(int64_t value) : type_(Type::kInteger), int_(value) {}               // NOLINT
  Variant(double value) : type_(Type::kFloat), float_(value) {}                // NOLINT
  Variant(bool value) : type_(Type::kBoolean), int_(value ? 1 : 0) {}          // NOLINT

  static Variant Null() { return Variant(Type::kNull); }
  static Variant Currency(double value);  // rounded to four decimals
  static Variant DateTime(double days);
  static Variant Bytes(std::string bytes);
  // An unsigned 64-bit whole number: a plain integer when it fits the signed range,
  // otherwise an integer that only ToUInt64, ToString and ToDouble give exactly.
  static Variant UInt64(uint64_t value);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool IsUnassigned() const { return type_ == Type::kUnassigned; }
  // Null or unassigned.
  bool IsEmpty() const { return type_ == Type::kNull || type_ == Type::kUnassigned; }
  bool IsText() const { return type_ == Type::kString; }
  // An integer above the signed 64-bit range (ToInt64 raises for it).
  bool IsLargeUnsigned() const { return unsigned_; }

  // Text form: floats in general 15-digit form with the locale separator, booleans "True"
  // or "False", dates in the locale's date format; empty for null and unassigned.
  std::string ToString() const;
  int64_t ToInt64() const;
  int32_t ToInt32() const;
  // Raises ConversionError for a negative value.
  uint64_t ToUInt64() const;
  double ToDouble() const;
  bool ToBool() const;
  double ToDateTime() const;
  // The raw bytes of a byte array, otherwise the text form.
  std::string ToBytes() const;

 private:
  explicit Variant(Type type) : type_(type) {}

  Type type_ = Type::kUnassigned;
  bool unsigned_ = false;  // kInteger: int_ holds the bits of a value above INT64_MAX
  std::string text_;       // kString and kBytes
  int64_t int_ = 0;        // kInteger, kBoolean
  double float_ = 0;       // kFloat, kCurrency, kDateTime
};

}  // namespace velmora
