/*
 * Checks TJSONParam from the outside: how setters retag and render, how getters convert or raise,
 * and what survives a trip through envelopes, streams, query parameters and Windows-1252 text.
 * Larger groups run from tables, where each row has a setter or input and its expected result, and
 * a label in the failure message names the row. Several tests compare against TJSONValue or
 * TDWParams, or look at the held value through JSONValue(), because the same envelope must read
 * alike by different ways in. The decimal separator is shared state, so the fixture restores it
 * after each test.
 */
#include "formats/json_param.h"

#include <gtest/gtest.h>

#include <optional>

#include "formats/base64.h"
#include "formats/dw_params.h"
#include "platform/error.h"
#include "platform/text/code_page.h"
#include "platform/text/locale_settings.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;

class JsonParam : public ::testing::Test {
 protected:
  // The separator belongs to the process, not to a parameter. Without this reset, a test that sets
  // a comma would change how later tests print and read floats.
  void TearDown() override { text::SetDecimalSeparator('.'); }
  // Makes a parameter that has a name and a type but no value, so it is still null when a test
  // receives it.
  static TJSONParam Named(const char* name, TObjectValue type = ovString) {
    TJSONParam p;
    p.SetParamName(name);
    p.SetObjectValue(type);
    return p;
  }
};

TEST_F(JsonParam, NamesAreUpperCaseThroughTheSetter) {
  TJSONParam p = Named("NumPedido");
  EXPECT_EQ(p.ParamName(), "NUMPEDIDO");
  // The held value has its own copy of the name, which is the one written to the envelope, so both
  // are checked.
  EXPECT_EQ(p.JSONValue().Tagname(), "NUMPEDIDO");
  p.SetParamNameAsIs("numpedido");
  EXPECT_EQ(p.ParamName(), "numpedido");
}

// Covers the type, the Encoded flag and the text on the wire together. In the stream row, "YWJj"
// is encoded once more to "WVdKag==", because AsString makes the parameter a string before it
// stores the text. The two date rows expect 44778 days times 86,400,000 milliseconds, and both end
// as ovDateTime.
TEST_F(JsonParam, TypedSettersRetag) {
  struct Case {
    const char* what;
    TObjectValue start;
    void (*set)(TJSONParam&);
    TObjectValue type;
    bool encoded;
    const char* rendered;  // the value part of the envelope
  } cases[] = {
      {"AsString on an integer", ovInteger, [](TJSONParam& p) { p.SetAsString("1542"); }, ovString,
       true, "\"MTU0Mg==\""},
      {"AsString on a stream", ovBlob, [](TJSONParam& p) { p.SetAsString("YWJj"); }, ovString, true,
       "\"WVdKag==\""},
      {"AsInteger", ovString, [](TJSONParam& p) { p.SetAsInteger(123); }, ovInteger, false, "123"},
      {"AsWord", ovString, [](TJSONParam& p) { p.SetAsWord(65535); }, ovWord, false, "65535"},
      {"AsLargeInt", ovString, [](TJSONParam& p) { p.SetAsLargeInt(-9000000000); }, ovLargeint,
       false, "-9000000000"},
      {"AsBoolean", ovString, [](TJSONParam& p) { p.SetAsBoolean(true); }, ovBoolean, false,
       "true"},
      {"AsFloat", ovString, [](TJSONParam& p) { p.SetAsFloat(12.5); }, ovFloat, false, "\"12D5\""},
      {"AsCurrency", ovString, [](TJSONParam& p) { p.SetAsCurrency(1.23456); }, ovFloat, false,
       "\"1D2346\""},
      {"AsSingle", ovString, [](TJSONParam& p) { p.SetAsSingle(0.5f); }, ovFloat, false, "\"0D5\""},
      {"AsDateTime", ovString, [](TJSONParam& p) { p.SetAsDateTime(44778); }, ovDateTime, false,
       "\"3868819200000\""},
      {"SetAsDate", ovString, [](TJSONParam& p) { p.SetAsDate(44778); }, ovDateTime, false,
       "\"3868819200000\""},
      {"Value on an integer", ovInteger, [](TJSONParam& p) { p.SetVariantValue("7"); }, ovInteger,
       false, "7"},
      {"AsObject", ovString, [](TJSONParam& p) { p.SetAsObject("{\"a\":1}"); }, ovObject, true,
       "\"eyJhIjoxfQ==\""},
  };
  for (const Case& c : cases) {
    TJSONParam p = Named("P", c.start);
    c.set(p);
    EXPECT_EQ(p.ObjectValue(), c.type) << c.what;
    EXPECT_EQ(p.Encoded(), c.encoded) << c.what;
    std::string json = p.ToJSON();
    // Skips the four characters of "P": and compares up to the closing brace, so quotes count:
    // strings, floats and dates are quoted, integers and booleans are not.
    EXPECT_EQ(json.substr(json.find("\"P\":") + 4), std::string(c.rendered) + "}") << c.what;
  }
}

TEST_F(JsonParam, TypedGetters) {
  TJSONParam s = Named("S");
  // A null value reads as empty text and as zero; neither getter raises.
  EXPECT_EQ(s.AsString(), "");  // null
  EXPECT_EQ(s.AsInteger(), 0);
  s.SetAsString("abc");
  EXPECT_THROW(s.AsInteger(), ConversionError);
  s.SetAsString(" 42 ");
  // The spaces are trimmed before the number is parsed.
  EXPECT_EQ(s.AsInteger(), 42);
  EXPECT_EQ(s.AsLargeInt(), 42);
  EXPECT_EQ(s.AsFloat(), 42);
  s.SetAsString("TRUE");
  EXPECT_TRUE(s.AsBoolean());
  s.SetAsString("12D5");
  // Text in the wire form of a float is parsed as one, with D as the decimal mark.
  EXPECT_EQ(s.AsFloat(), 12.5);

  TJSONParam i = Named("I");
  i.SetAsInteger(-7);
  EXPECT_EQ(i.AsInteger(), -7);
  EXPECT_EQ(i.AsString(), "-7");
  i.SetAsLargeInt(5000000000);
  EXPECT_EQ(i.AsLargeInt(), 5000000000);
  // 5000000000 needs more than 32 bits, so parsing it as an int32 fails.
  EXPECT_THROW(i.AsInteger(), ConversionError);

  TJSONParam d = Named("D");
  d.SetAsDateTime(44778.5);
  // Half a day survives the trip because the stored count is in milliseconds: 44778.5 days are
  // 3868862400000.
  EXPECT_DOUBLE_EQ(d.AsDateTime(), 44778.5);

  TJSONParam c = Named("C");
  c.SetAsFloat(1.23456);
  // Rounding happens in the getter; the two lines below show that the stored number keeps its five
  // decimals.
  EXPECT_EQ(c.AsCurrency(), 1.2346);
  EXPECT_EQ(c.AsString(), "1.23456");
  EXPECT_EQ(c.Value().ToDouble(), 1.23456);
}

// The integer getters read the value's text as an integer of their size: a float or a
// date is no such text, and a number outside the result type is no value of it.
TEST_F(JsonParam, IntegerGettersRaiseRatherThanRoundOrWrap) {
  using Get = int64_t (*)(const TJSONParam&);
  // Each wrapper widens the result to int64_t so that four getters with different result types fit
  // one function pointer. The range check has already run inside the getter, so widening hides
  // nothing.
  Get asInteger = [](const TJSONParam& p) -> int64_t { return p.AsInteger(); };
  Get asLargeInt = [](const TJSONParam& p) -> int64_t { return p.AsLargeInt(); };
  Get asWord = [](const TJSONParam& p) -> int64_t { return p.AsWord(); };
  Get asLongWord = [](const TJSONParam& p) -> int64_t { return p.AsLongWord(); };
  // The rows fail at different steps. 12.5, a date and "true" are not integer text; 3,000,000,000
  // does not parse as 32 bits; 70000, -1 and 2^32 parse but are refused by the range check of the
  // result type. A float of 12 passes because its text is "12".
  struct Case {
    const char* what;
    void (*set)(TJSONParam&);
    Get get;
    std::optional<int64_t> result;  // nothing: ConversionError
  } cases[] = {
      {"float 12.5, AsInteger", [](TJSONParam& p) { p.SetAsFloat(12.5); }, asInteger, {}},
      {"float 12.5, AsLargeInt", [](TJSONParam& p) { p.SetAsFloat(12.5); }, asLargeInt, {}},
      {"float 12.5, AsWord", [](TJSONParam& p) { p.SetAsFloat(12.5); }, asWord, {}},
      {"float 12, AsInteger", [](TJSONParam& p) { p.SetAsFloat(12); }, asInteger, 12},
      {"currency 3, AsLargeInt", [](TJSONParam& p) { p.SetAsCurrency(3); }, asLargeInt, 3},
      {"date, AsInteger", [](TJSONParam& p) { p.SetAsDateTime(44778.5); }, asInteger, {}},
      {"whole date, AsLargeInt", [](TJSONParam& p) { p.SetAsDateTime(44778); }, asLargeInt, {}},
      {"boolean, AsInteger", [](TJSONParam& p) { p.SetAsBoolean(true); }, asInteger, {}},
      {"text 12.5, AsInteger", [](TJSONParam& p) { p.SetAsString("12.5"); }, asInteger, {}},
      {"70000, AsWord", [](TJSONParam& p) { p.SetAsInteger(70000); }, asWord, {}},
      {"65535, AsWord", [](TJSONParam& p) { p.SetAsWord(65535); }, asWord, 65535},
      {"-1, AsLongWord", [](TJSONParam& p) { p.SetAsInteger(-1); }, asLongWord, {}},
      {"2^32 - 1, AsLongWord", [](TJSONParam& p) { p.SetAsLargeInt(4294967295); }, asLongWord,
       4294967295},
      {"2^32, AsLongWord", [](TJSONParam& p) { p.SetAsLargeInt(4294967296); }, asLongWord, {}},
      {"3,000,000,000, AsInteger",
       [](TJSONParam& p) { p.SetAsLongWord(3000000000); },
       asInteger,
       {}},
  };
  for (const Case& c : cases) {
    TJSONParam p = Named("P");
    c.set(p);
    if (c.result) {
      EXPECT_EQ(c.get(p), *c.result) << c.what;
    } else {
      EXPECT_THROW(c.get(p), ConversionError) << c.what;
    }
  }
}

// Texts sent as base64 are base64 of UTF-8: bytes that are not UTF-8 read as U+FFFD, as
// on every other way in. Bytes asked for as bytes stay as they were.
TEST_F(JsonParam, Base64TextsReadAsUtf8WhileBytesStayRaw) {
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  // 0xFF cannot occur in UTF-8, and 0xC3 opens a two-byte sequence that never gets its second
  // byte.
  const std::string notUtf8 =
      "a\xFF"
      "b\xC3";
  // Each bad byte becomes the three bytes of U+FFFD, while the letters around them stay.
  const std::string read =
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD";
  const std::string envelope =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"NOME\":\"" +
      Base64Encode(notUtf8) + "\"}";
  TJSONParam p;
  p.FromJSON(envelope);
  EXPECT_EQ(p.AsString(), read);
  TDWParams list;
  list.FromJSON(envelope);
  EXPECT_EQ(list.GetRec(0)->AsString(), read);
  TJSONValue v;
  v.SetEncoded(true);
  v.LoadFromJSON(envelope);
  EXPECT_EQ(v.AsString(), read);

  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after the first byte.
  const std::string raw("\xFF\0\x01", 3);
  TJSONParam text = Named("T");
  text.SetAsString(Base64Encode(raw));
  // The text is base64 inside base64 here: AsString takes off the outer layer that SetAsString
  // added, and AsByteString decodes the inner one.
  EXPECT_EQ(text.AsByteString(), raw);
  MemoryStream bytes(raw);
  TJSONParam blob = Named("B");
  blob.LoadFromStream(bytes);
  EXPECT_EQ(blob.SaveToStream()->Bytes(), raw);
}

TEST_F(JsonParam, EnvelopeFloatReadsWithTheLocalSeparator) {
  text::SetDecimalSeparator(',');
  TJSONParam f = Named("F");
  f.SetAsFloat(12.5);
  // The envelope uses D even under a comma locale, so the reader's settings do not matter; only
  // AsString shows the local separator.
  EXPECT_NE(f.ToJSON().find("\"F\":\"12D5\"}"), std::string::npos);
  EXPECT_EQ(f.AsString(), "12,5");
  EXPECT_EQ(f.AsFloat(), 12.5);
}

// The word null depends on what was there before and on encoding. Over a null value it stays null.
// Unencoded over a value it makes a number null, and a string reads as empty without being null.
// Encoded over a value it is ordinary text and reads back as the word.
TEST_F(JsonParam, SetValueWithTheWordNull) {
  TJSONParam fresh = Named("N");
  fresh.SetValue("null", true);
  EXPECT_TRUE(fresh.IsNull());

  TJSONParam text = Named("T");
  text.SetAsString("x");
  text.SetValue("null", false);
  EXPECT_FALSE(text.IsNull());
  EXPECT_EQ(text.AsString(), "");

  TJSONParam number = Named("N", ovInteger);
  number.SetAsInteger(1);
  number.SetValue("null", false);
  EXPECT_TRUE(number.IsNull());

  TJSONParam encoded = Named("E");
  encoded.SetAsString("x");
  encoded.SetValue("null", true);
  EXPECT_EQ(encoded.AsString(), "null");
}

TEST_F(JsonParam, NullVariantLeavesTheValue) {
  TJSONParam p = Named("P");
  p.SetAsString("keep");
  // A null variant returns before the type or the text is touched.
  p.SetVariantValue(Variant::Null());
  EXPECT_EQ(p.AsString(), "keep");
  p.SetObjectValue(ovBlob);
  p.SetVariantValue("ignored");  // binary values enter only through streams
  // Back to string so that the text can be read; it shows that the blob type refused the new value
  // and left the old one.
  p.SetObjectValue(ovString);
  EXPECT_EQ(p.AsString(), "keep");
}

TEST_F(JsonParam, PureJsonRendering) {
  TJSONParam p = Named("Codigo");
  p.SetAsString("x\"y");
  p.SetJsonMode(TJsonMode::jmPureJSON);
  // "eCJ5" is the base64 of x"y. It does not look like JSON, so it is wrapped under the name.
  EXPECT_EQ(p.ToJSON(), "{\"CODIGO\" : \"eCJ5\"}");
  p.SetEncoded(false);
  p.SetValue("[1,2]", false);
  // An array is JSON already and is returned without a wrapper, even though the parameter has a
  // name.
  EXPECT_EQ(p.ToJSON(), "[1,2]");
  p.SetJsonMode(TJsonMode::jmUndefined);
  p.SetValue("plain", false);
  // Outside pure mode the value's own rendering is returned as it is, so plain text gets no
  // wrapper.
  EXPECT_EQ(p.ToJSON(), "plain");
}

TEST_F(JsonParam, FromJsonKeepsEscapesAndNameAsFound) {
  TJSONParam p;
  p.FromJSON(
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovString\", \"Nome\":\"Ab\\\"c\"}");
  // FromJSON turns the name to lower case, unlike SetParamName, which turns it to upper case.
  EXPECT_EQ(p.ParamName(), "nome");
  EXPECT_EQ(p.ObjectDirection(), TObjectDirection::odIN);
  EXPECT_FALSE(p.Encoded());
  // With Encoded false the value is kept as it stood in the envelope, backslash included.
  EXPECT_EQ(p.AsString(), "Ab\\\"c");

  TJSONParam g;
  g.FromJSON(
      "{\"ObjectType\":\"toParam\",\r\n \"Direction\":\"odOUT\", \"Encoded\":\"TRUE\", "
      "\"ValueType\":\"ovGuid\", \"G\":\"" +
      Base64Encode("{ABC}") + "\"}");
  EXPECT_EQ(g.ObjectValue(), ovGuid);
  EXPECT_TRUE(g.Encoded());
}

// A short envelope names nothing and still gives its tags. Line breaks are dropped for
// the tags; a parameter also cuts its value from the text without them, while a value
// cuts it from the envelope as received.
TEST_F(JsonParam, EnvelopesShortOrWithLineBreaks) {
  const std::string shortOne = "{\"ObjectType\":\"toParam\",\r\n \"Direction\":\"odOUT\"}";
  const std::string broken =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\",\r\n"
      "\"ValueType\":\"ovString\", \"V\":\"a\r\nb\"}";
  TJSONParam param = Named("KEPT");
  param.FromJSON("{}");
  // No tags can be read from an empty object, so FromJSON returns early and keeps the name.
  EXPECT_EQ(param.ParamName(), "KEPT");
  param.FromJSON(shortOne);
  // This envelope does have tags but no name, so the name is replaced by an empty one.
  EXPECT_EQ(param.ParamName(), "");
  EXPECT_EQ(param.ObjectDirection(), TObjectDirection::odOUT);
  param.FromJSON(broken);
  EXPECT_EQ(param.ParamName(), "v");
  // The parameter cuts its value from the text without line breaks, which joins a and b; the value
  // at the end of the test keeps the break.
  EXPECT_EQ(param.AsString(), "ab");

  TJSONValue value;
  value.LoadFromJSON(shortOne);
  EXPECT_EQ(value.Tagname(), "");
  EXPECT_EQ(value.Direction(), TObjectDirection::odOUT);
  value.LoadFromJSON(broken);
  EXPECT_EQ(value.Tagname(), "v");
  EXPECT_EQ(value.AsString(), "a\r\nb");
}

// Windows-1252 bytes are stored, rendered and read back exactly as SetAsString stores
// their UTF-8 form, whatever the parameter's flags and previous value.
TEST_F(JsonParam, Win1252TextIsStoredAsItsUtf8Form) {
  // The texts cover the special cases: nothing at all, the word null, pure ASCII, characters that
  // grow to two and three bytes, and 0x81, to which Windows-1252 assigns no character.
  const char* const texts[] = {"", "null", "plain", "Pre\xE7o \x80 5", "\x81\x9F\xFF"};
  struct Setup {
    const char* what;
    bool encoded;
    TEncodeSelect encoding;
    const char* before;  // a previous value, or none
  } setups[] = {{"encoded", true, TEncodeSelect::esUtf8, nullptr},
                {"encoded, over a value", true, TEncodeSelect::esUtf8, "old"},
                {"plain", false, TEncodeSelect::esUtf8, nullptr},
                {"plain, over a value", false, TEncodeSelect::esUtf8, "old"},
                {"plain, ASCII", false, TEncodeSelect::esASCII, nullptr},
                {"encoded, ASCII", true, TEncodeSelect::esASCII, "old"}};
  for (const Setup& setup : setups) {
    for (const char* bytes : texts) {
      TJSONParam params[2];
      for (TJSONParam& p : params) {
        // The array is built with the default encoding, so each element is replaced to get the one
        // under test. The flag is set before the earlier value because SetAsString stores with the
        // flag it finds.
        p = TJSONParam(setup.encoding);
        p.SetParamName("T");
        p.SetEncoded(setup.encoded);
        if (setup.before) p.SetAsString(setup.before);
      }
      params[0].SetAsString(text::Win1252ToUtf8(bytes));
      params[1].SetAsStringFromWin1252(bytes);
      SCOPED_TRACE(std::string(setup.what) + ": " + bytes);
      // Comparing the stored bytes, not just the text read back, catches a wrong size or padding
      // that decoding might hide.
      EXPECT_EQ(params[1].JSONValue().StoredBytes(), params[0].JSONValue().StoredBytes());
      EXPECT_EQ(params[1].IsNull(), params[0].IsNull());
      EXPECT_EQ(params[1].ObjectValue(), ovString);
      EXPECT_EQ(params[1].ToJSON(), params[0].ToJSON());
      EXPECT_EQ(params[1].AsString(), params[0].AsString());
    }
  }
}

TEST_F(JsonParam, StreamsCarryRawBytes) {
  // Seven bytes, with a zero and a line break among them, to show that neither ends nor alters the
  // data.
  std::string bytes("\x89PNG\0\r\n", 7);
  MemoryStream in(bytes);
  TJSONParam p = Named("Arquivo");
  p.LoadFromStream(in);
  EXPECT_EQ(p.ObjectValue(), ovBlob);
  EXPECT_TRUE(p.Encoded());
  EXPECT_EQ(p.SaveToStream()->Bytes(), bytes);
  MemoryStream out("head");
  p.SaveToStream(out);
  // The parameter's bytes are added after the existing content, and the position then returns to
  // the start.
  EXPECT_EQ(out.Bytes(), "head" + bytes);
  EXPECT_EQ(out.Position(), 0);
  EXPECT_EQ(p.AsByteString(), bytes);

  // A client may send the base64 as a plain text field: the handler still gets the bytes.
  TJSONParam field = Named("Arquivo");
  field.SetAsString(Base64Encode(bytes));
  // Replaces the encoded text with the same base64 stored plain. SaveToStream decodes what
  // AsString returns, so one layer is enough to get the bytes.
  field.SetValue(Base64Encode(bytes), false);
  EXPECT_EQ(field.SaveToStream()->Bytes(), bytes);
}

TEST_F(JsonParam, LoadFromQueryParameters) {
  using db::FieldType;
  struct Case {
    db::QueryParam query;
    TObjectValue type;
    bool encoded;
    const char* asString;
  } cases[] = {
      {{"Nome", FieldType::ftString}, ovString, true, "Jo\xC3\xA3o"},
      {{"Obs", FieldType::ftMemo}, ovMemo, false, "texto"},
      {{"Qtd", FieldType::ftInteger}, ovInteger, false, "12"},
      {{"Preco", FieldType::ftFloat}, ovFloat, false, "2.5"},
      {{"Ativo", FieldType::ftBoolean}, ovBoolean, false, "True"},
      {{"Quando", FieldType::ftDateTime}, ovDateTime, false, ""},
      {{"Foto", FieldType::ftBlob}, ovBlob, true, "AAE="},
  };
  // The table gives name and type alone; the values are filled in here, before the loop reads the
  // rows.
  cases[0].query.Value = "Jo\xC3\xA3o";
  cases[1].query.Value = "texto";
  cases[2].query.Value = 12;
  cases[3].query.Value = 2.5;
  cases[4].query.Value = true;
  cases[5].query.Value = Variant::DateTime(44778);
  // The length is given because the first byte is zero; "AAE=" is the base64 of these two bytes.
  cases[6].query.Value = Variant::Bytes(std::string("\0\1", 2));
  for (const Case& c : cases) {
    TJSONParam p;
    p.LoadFromParam(c.query);
    EXPECT_EQ(p.ParamName(), c.query.Name);
    EXPECT_EQ(p.ObjectValue(), c.type) << c.query.Name;
    EXPECT_EQ(p.Encoded(), c.encoded) << c.query.Name;
    // The text of a date is left out of the table check, and its value is checked as a day count
    // after the loop.
    if (c.type != ovDateTime) {
      EXPECT_EQ(p.AsString(), c.asString) << c.query.Name;
    }
  }
  TJSONParam date;
  date.LoadFromParam(cases[5].query);
  EXPECT_DOUBLE_EQ(date.AsDateTime(), 44778);

  TJSONParam none;
  // A query parameter without a value still passes on its type.
  none.LoadFromParam(db::QueryParam("Vazio", FieldType::ftInteger));
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(none.ObjectValue(), ovInteger);
}

TEST_F(JsonParam, ClearAndCopy) {
  TJSONParam s = Named("S");
  s.SetAsString("x");
  s.Clear();
  // Clearing writes empty text, which a string holds as a value; the integer below becomes null
  // from the same call.
  EXPECT_FALSE(s.IsNull());
  TJSONParam i = Named("I");
  i.SetAsInteger(3);
  TJSONParam copy;
  copy.CopyFrom(i);
  EXPECT_EQ(copy.ParamName(), "I");
  EXPECT_EQ(copy.AsInteger(), 3);
  i.Clear();
  EXPECT_TRUE(i.IsNull());
  // The copy has its own value, so clearing the source does not reach it.
  EXPECT_EQ(copy.AsInteger(), 3);
}

}  // namespace
}  // namespace velmora::formats
