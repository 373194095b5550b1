/*
 * Checks TJSONValue from three sides: the stored bytes, the rendered envelope or bare text, and
 * the typed read-back, together with the date-number conversion behind its date types. Most cases
 * tag a value, store into it with SetValue and compare what StoredBytes, ToJSON, AsString or Value
 * give. Tags are set before the store, since they decide how a text is converted and quoted.
 * Locale settings are shared between cases, so the fixture puts them back after each one.
 */
#include "formats/json_value.h"

#include <gtest/gtest.h>

#include <limits>

#include "formats/base64.h"
#include "formats/date_number.h"
#include "platform/error.h"
#include "platform/text/date_time.h"
#include "platform/text/locale_settings.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;

// The first two pairs of an envelope whose carrier and direction keep their defaults. The blank
// after each comma is part of the compared text.
constexpr char kHead[] = "{\"ObjectType\":\"toObject\", \"Direction\":\"odINOUT\", ";

class JsonValue : public ::testing::Test {
 protected:
  // The separator and date order outlive the values of a case, so a leftover comma or day-first
  // order would change how later cases read floats and dates.
  void TearDown() override {
    text::SetDecimalSeparator('.');
    text::SetDateOrder(text::DateOrder::kMonthDayYear);
  }
  static TJSONValue Typed(TObjectValue t) {
    TJSONValue v;
    v.SetObjectValue(t);
    return v;
  }
};

TEST_F(JsonValue, WorkedExample) {
  TJSONValue v;
  v.SetValue("COMMANDOK", true);
  // Nine bytes give twelve base64 characters without padding; the stored form adds the two quotes,
  // 14 bytes in all.
  EXPECT_EQ(v.StoredBytes(), "\"Q09NTUFORE9L\"");
  EXPECT_EQ(v.ToJSON(), std::string(kHead) +
                            "\"Encoded\":\"true\", \"ValueType\":\"ovString\", "
                            "\"TAGJSON\":\"Q09NTUFORE9L\"}");
  EXPECT_EQ(v.AsString(), "COMMANDOK");
  // The same stored bytes render without quotes once the mode is bare.
  v.SetJsonMode(TJsonMode::jmPureJSON);
  EXPECT_EQ(v.ToJSON(), "Q09NTUFORE9L");
}

TEST_F(JsonValue, EmptyAndNullTexts) {
  TJSONValue s = Typed(ovString);
  s.SetValue("", false);
  EXPECT_FALSE(s.IsNull());
  EXPECT_EQ(s.ToJSON(), std::string(kHead) +
                            "\"Encoded\":\"false\", \"ValueType\":\"ovString\", \"TAGJSON\":\"\"}");
  // For a string the word null is stored as an empty text, yet the value does not count as null.
  s.SetValue("null", false);
  EXPECT_FALSE(s.IsNull());
  EXPECT_EQ(s.StoredBytes(), "");

  TJSONValue i = Typed(ovInteger);
  // The same empty text makes an integer null, which renders as a bare null.
  i.SetValue("", false);
  EXPECT_TRUE(i.IsNull());
  EXPECT_EQ(
      i.ToJSON(),
      std::string(kHead) + "\"Encoded\":\"false\", \"ValueType\":\"ovInteger\", \"TAGJSON\":null}");
  // A not-null integer whose stored text is empty inside its quotes renders as nothing.
  i.SetStoredBytes("\"\"", false);
  EXPECT_EQ(i.ToJSON(), "");
  // The empty rendering above holds for the default tag name; with another name the envelope is
  // written.
  i.SetTagname("N");
  EXPECT_NE(i.ToJSON(), "");
}

TEST_F(JsonValue, DatesBecomeDateNumbers) {
  // Day 0 is 1899-12-30, not 1970: 44778 days times 86,400,000 ms gives 3868819200000, and 14.5
  // hours add 52,200,000.
  EXPECT_EQ(DateTimeToUnix(44778), 3868819200000);
  EXPECT_EQ(DateTimeToUnix(44778 + 14.5 / 24), 3868871400000);
  EXPECT_EQ(DateTimeToUnix(-1), -86400000);
  EXPECT_DOUBLE_EQ(UnixToDateTime(3868871400000), 44778 + 14.5 / 24);

  text::SetDateOrder(text::DateOrder::kDayMonthYear);
  TJSONValue d = Typed(ovDateTime);
  // Day first makes this 5 August 2022, day 44778; month first would read 8 May.
  d.SetValue("5/8/2022", false);
  EXPECT_EQ(d.StoredBytes(), "\"3868819200000\"");
  // A float text counts as days: the half day adds 43,200,000 ms.
  d.SetValue("44778.5", false);
  EXPECT_EQ(d.StoredBytes(), "\"3868862400000\"");
  EXPECT_DOUBLE_EQ(d.Value().ToDateTime(), 44778.5);
  d.SetValue(Variant::DateTime(44778), false);
  EXPECT_EQ(d.StoredBytes(), "\"3868819200000\"");
  // A date number read back from an envelope stays a date number.
  d.SetValue("3868819200000", false);
  EXPECT_EQ(d.StoredBytes(), "\"3868819200000\"");
  d.SetValue("", false);
  EXPECT_TRUE(d.IsNull());
  d.SetValue("null", false);
  EXPECT_TRUE(d.IsNull());

  TJSONValue before = d;
  EXPECT_THROW(d.SetValue("not a date", false), ConversionError);
  EXPECT_EQ(d.StoredBytes(), before.StoredBytes());
  // Date texts with slashes or inner dashes come back as they are.
  d.SetValue("2022-08-05 10:00", false);
  // Setting the stored bytes bypasses the conversion to a date number, so Value meets a date text
  // here.
  d.SetStoredBytes("\"2022-08-05\"", false);
  EXPECT_EQ(d.Value().ToString(), "2022-08-05");
}

// Whole-second moments whose day count times 86,400,000 is a hair below the whole number
// in floating point: truncating would give one millisecond less.
TEST_F(JsonValue, DateNumbersRoundToTheMillisecond) {
  struct Case {
    text::DateTimeParts moment;
    int64_t dateNumber;
  } cases[] = {{{1899, 12, 30, 0, 0, 11}, 11000},
               {{1899, 12, 30, 0, 1, 1}, 61000},
               {{2022, 8, 5, 0, 0, 7}, 3868819207000},
               {{2022, 8, 5, 0, 0, 15}, 3868819215000}};
  for (const Case& c : cases) {
    double days = text::EncodeDateTime(c.moment);
    EXPECT_EQ(DateTimeToUnix(days), c.dateNumber) << c.dateNumber;
    // Exact equality on purpose: the way back must give the very double that EncodeDateTime made.
    EXPECT_EQ(UnixToDateTime(c.dateNumber), days) << c.dateNumber;
  }
}

TEST_F(JsonValue, DateNumbersBeyondSixtyFourBitsRaise) {
  constexpr double kLast = 9223372036854775807.0 / 86400000.0;  // rounds up to 2^63 ms
  // Just past either end of the 64-bit range, far past it, and NaN, which compares false with both
  // bounds and so needs catching of its own.
  for (double days : {1e300, -1e300, kLast * 1.000001, -kLast * 1.000001,
                      std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(DateTimeToUnix(days), ConversionError) << days;
  }
  // 8.64e18 ms still fits below 2^63, about 9.22e18.
  EXPECT_EQ(DateTimeToUnix(1e11), 8640000000000000000);
  TJSONValue d = Typed(ovDateTime);
  d.SetValue(Variant::DateTime(44778), false);
  EXPECT_THROW(d.SetValue(Variant::DateTime(1e300), false), ConversionError);
  text::SetDecimalSeparator('.');
  EXPECT_THROW(d.SetValue("1.5e300", false), ConversionError);  // a day count, being a float
  // Both failures came before anything was stored, so the date number of day 44778 is still there.
  EXPECT_EQ(d.StoredBytes(), "\"3868819200000\"");
}

// Runs its cases once for each decimal separator; the inherited TearDown restores the point.
class JsonValueLocales : public JsonValue, public ::testing::WithParamInterface<char> {};

TEST_P(JsonValueLocales, FloatsTravelWithTheDecimalMarker) {
  text::SetDecimalSeparator(GetParam());
  TJSONValue f = Typed(ovFloat);
  f.SetValue(Variant(12.5), false);
  // The wire text carries D in place of the separator, so it is the same under point and comma.
  EXPECT_EQ(f.ToJSON(),
            std::string(kHead) +
                "\"Encoded\":\"false\", \"ValueType\":\"ovFloat\", \"TAGJSON\":\"12D5\"}");
  EXPECT_EQ(f.AsString(), "12D5");
  EXPECT_EQ(f.Value().ToDouble(), 12.5);
  f.SetJsonMode(TJsonMode::jmPureJSON);
  // With this format set in bare mode, the marker becomes the current separator, not the format's
  // own character: under a comma the result is 12,5.
  f.SetFloatDecimalFormat(".");
  EXPECT_EQ(f.AsString(), std::string("12") + GetParam() + "5");
}
INSTANTIATE_TEST_SUITE_P(PointAndComma, JsonValueLocales, ::testing::Values('.', ','));

TEST_F(JsonValue, JsonLookingTextIsNotEscaped) {
  TJSONValue v;
  // A text in braces enters the envelope unescaped, while the plain text below gets its slash and
  // quotes escaped.
  v.SetValue("{\"a\":\"x/y\"}", false);
  EXPECT_NE(v.ToJSON().find("\"TAGJSON\":\"{\"a\":\"x/y\"}\"}"), std::string::npos);
  v.SetValue("x/y \"q\"", false);
  EXPECT_NE(v.ToJSON().find("\"TAGJSON\":\"x\\/y \\\"q\\\"\"}"), std::string::npos);
}

TEST_F(JsonValue, BlobsKeepTheirBase64) {
  // The explicit length of 10 keeps the leading zero byte, which would otherwise end the text at
  // once.
  std::string bytes("\0\x01\xFFpayload", 10);
  MemoryStream in(bytes);
  TJSONValue b;
  b.LoadFromStream(&in, true);
  EXPECT_EQ(b.ObjectValue(), ovBlob);
  EXPECT_EQ(b.AsString(), Base64Encode(bytes));
  // Value leaves a blob in base64; the bytes are decoded by SaveToStream with its binary flag.
  EXPECT_EQ(b.Value().ToString(), Base64Encode(bytes));
  MemoryStream out;
  b.SaveToStream(out, true);
  EXPECT_EQ(out.Bytes(), bytes);
  EXPECT_EQ(out.Position(), 0);
  EXPECT_NE(
      b.ToJSON().find("\"ValueType\":\"ovBlob\", \"TAGJSON\":\"" + Base64Encode(bytes) + "\"}"),
      std::string::npos);
  EXPECT_EQ(TJSONValue().ToStream(), nullptr);
}

TEST_F(JsonValue, SpacesAndQuotesOnReading) {
  TJSONValue plain;
  // Outer spaces are dropped when a plain text is read back, but survive below because base64
  // carries them inside the encoded text.
  plain.SetValue("  padded  ", false);
  EXPECT_EQ(plain.AsString(), "padded");
  TJSONValue encoded;
  encoded.SetValue("  padded  ", true);
  EXPECT_EQ(encoded.AsString(), "  padded  ");
  TJSONValue quoted;
  quoted.SetValue("\"abc\"", false);
  EXPECT_EQ(quoted.AsString(), "abc");
  TJSONValue ascii;
  ascii.SetEncoding(TEncodeSelect::esASCII);
  // The accented letter takes two bytes in UTF-8 but becomes one question mark.
  ascii.SetValue("pão", false);
  EXPECT_EQ(ascii.AsString(), "p?o");
}

TEST_F(JsonValue, IntegersAndBooleansConvertOnValue) {
  TJSONValue i = Typed(ovInteger);
  i.SetValue("42", false);
  EXPECT_EQ(i.Value().ToInt64(), 42);
  EXPECT_NE(i.ToJSON().find("\"TAGJSON\":42}"), std::string::npos);
  // Storing accepts any text for an integer; the error comes only when Value converts it.
  i.SetValue("abc", false);
  EXPECT_THROW(i.Value(), ConversionError);
  TJSONValue b = Typed(ovBoolean);
  b.SetValue("1", false);
  EXPECT_TRUE(b.Value().ToBool());
  b.SetValue("TRUE", false);
  EXPECT_TRUE(b.Value().ToBool());
  // A text that is not a known true form reads as false without raising.
  b.SetValue("yes", false);
  EXPECT_FALSE(b.Value().ToBool());
  TJSONValue l = Typed(ovLargeint);
  // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would show.
  l.SetValue("9007199254740993", false);
  EXPECT_EQ(l.Value().ToInt64(), 9007199254740993);
}

TEST_F(JsonValue, LoadFromJsonReadsTagsByPosition) {
  TJSONValue v;
  v.LoadFromJSON(
      "{\"Direction\":\"toDataset\", \"ObjectType\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovInteger\", \"Qtd\":17}");
  // The first pair gives the carrier and the second the direction, whatever their keys.
  EXPECT_EQ(v.TypeObject(), TTypeObject::toDataset);
  EXPECT_EQ(v.Direction(), TObjectDirection::odIN);
  EXPECT_EQ(v.ObjectValue(), ovInteger);
  // The fifth key becomes the tag name in lower case.
  EXPECT_EQ(v.Tagname(), "qtd");
  EXPECT_EQ(v.Value().ToInt64(), 17);

  TJSONValue round;
  // Base64 holds no quotes, so the inner ones cannot disturb the cutting of the value text.
  round.SetValue("Preço \"especial\"", true);
  TJSONValue back;
  back.SetEncoded(true);
  back.LoadFromJSON(round.ToJSON());
  EXPECT_EQ(back.AsString(), "Preço \"especial\"");

  TJSONValue date = Typed(ovDateTime);
  date.SetValue(Variant::DateTime(44778.5), false);
  TJSONValue dateBack;
  // The receiver starts as a string; the envelope's type tag is what makes Value read the number
  // as a date.
  dateBack.LoadFromJSON(date.ToJSON());
  EXPECT_DOUBLE_EQ(dateBack.Value().ToDateTime(), 44778.5);

  TJSONValue untouched;
  // An object without pairs changes nothing, whereas a truncated one raises.
  untouched.LoadFromJSON("{}");
  EXPECT_TRUE(untouched.IsNull());
  EXPECT_THROW(untouched.LoadFromJSON("{\"ObjectType\":"), Error);
}

TEST_F(JsonValue, ClearGivesEmptyTextOrNull) {
  TJSONValue s;
  s.SetValue("x", true);
  // Clear follows the type tag: a string becomes empty but not null, an integer null.
  s.Clear();
  EXPECT_FALSE(s.IsNull());
  EXPECT_EQ(s.AsString(), "");
  TJSONValue i = Typed(ovInteger);
  i.SetValue("5", false);
  i.Clear();
  EXPECT_TRUE(i.IsNull());
}

}  // namespace
}  // namespace velmora::formats
