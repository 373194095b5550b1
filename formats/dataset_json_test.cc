// Datasets as JSON (envelope and pure forms) and as the binary-compatible stream.
#include "formats/dataset_json.h"

#include <gtest/gtest.h>

#include "formats/dw_params.h"
#include "platform/text/locale_settings.h"

namespace velmora::formats {
namespace {

using db::FieldDef;
using db::FieldType;

// Two rows that cover a required key column, a sized string and a null.
db::DataSet Bairros() {
  db::DataSet ds;
  FieldDef codigo{"codigo", FieldType::ftInteger};
  codigo.InKey = codigo.Required = true;
  FieldDef nome{"nome", FieldType::ftString, 40};
  ds.SetFields({codigo, nome});
  ds.AppendRow({Variant(1), Variant("Centro")});
  ds.AppendRow({Variant(2), Variant::Null()});
  return ds;
}

TEST(DatasetJson, WorkedExampleEnvelope) {
  db::DataSet ds = Bairros();
  // Moves the cursor to the second row, so the test fails if rendering starts at the current row
  // and not at the first.
  ds.SetRecNo(1);
  TJSONValue v;
  LoadFromDataset(v, ds, {"RESULTDATA", false, 0, "", "", TJsonMode::jmEnvelope, false});
  EXPECT_EQ(
      v.ToJSON(),
      "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovDataSet\", \"resultdata\":[{\"fields\":[{\"Field\":\"codigo\", "
      "\"Type\":\"ftInteger\", \"Primary\":\"S\", \"Required\":\"S\", \"Size\":0, "
      "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, {\"Field\":\"nome\", "
      "\"Type\":\"ftString\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":40, "
      "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}], \"buildside\":\"D\"}, "
      "{\"lines\":[{\"line0\":[1, \"Centro\"]}, {\"line1\":[2, null]}]}]}");
  EXPECT_EQ(ds.RecNo(), 0u);  // rendered from the first row, left on it

  TJSONValue encoded;
  LoadFromDataset(encoded, ds, {"RESULTDATA", false, 0, "", "", TJsonMode::jmEnvelope, true});
  // Q2VudHJv is "Centro" in Base64; the number beside it is not encoded.
  EXPECT_NE(encoded.ToJSON().find("[1, \"Q2VudHJv\"]"), std::string::npos);
}

TEST(DatasetJson, WorkedExamplePure) {
  db::DataSet ds = Bairros();
  TJSONValue v;
  LoadFromDataset(v, ds, {"cliente", false, 0, "", "", TJsonMode::jmPureJSON, false});
  EXPECT_EQ(
      v.ToJSON(),
      "{\"cliente\": [{\"codigo\": 1, \"nome\": \"Centro\"}, {\"codigo\": 2, \"nome\": null}]}");
  TJSONValue bare;
  LoadFromDataset(bare, ds, {"", false, 0, "", "", TJsonMode::jmPureJSON, false});
  EXPECT_EQ(bare.ToJSON(),
            "[{\"codigo\": 1, \"nome\": \"Centro\"}, {\"codigo\": 2, \"nome\": null}]");
  db::DataSet empty;
  empty.SetFields({{"x", FieldType::ftInteger}});
  TJSONValue none;
  // Covers two edge cases at once: a blank table name gets the default tag, and a dataset without
  // rows still has its field list and an empty "lines" array.
  LoadFromDataset(none, empty, {"", false, 0, "", "", TJsonMode::jmEnvelope, false});
  EXPECT_NE(none.ToJSON().find("\"dwtable\":[{\"fields\""), std::string::npos);
  EXPECT_NE(none.ToJSON().find("{\"lines\":[]}"), std::string::npos);
}

TEST(DatasetJson, ValueFormsByFieldType) {
  // With a comma as the separator, the expected "0D5" and 0.5 show that neither form lets the
  // local separator through. The setting outlives the test, so it is put back at the end.
  text::SetDecimalSeparator(',');
  db::DataSet ds;
  FieldDef preco{"preco", FieldType::ftFMTBcd};
  preco.Precision = 15;
  preco.Scale = 2;
  ds.SetFields({preco,
                {"obs", FieldType::ftMemo},
                {"txt", FieldType::ftString, 10},
                {"quando", FieldType::ftDateTime},
                {"foto", FieldType::ftBlob},
                {"ok", FieldType::ftBoolean},
                {"big", FieldType::ftLargeint}});
  // The moment is day 44778, 5 August 2022, at 14:30. Without a format it is written in
  // milliseconds: 44778 * 86400000 + 52200000 = 3868871400000.
  ds.AppendRow({Variant(0.5), Variant("a,b"), Variant("a,b"), Variant::DateTime(44778 + 14.5 / 24),
                Variant::Bytes("\x01\x02"), Variant(true), Variant(int64_t{1} << 40)});
  TJSONValue env;
  LoadFromDataset(env, ds, {"t", false, 0, "", "", TJsonMode::jmEnvelope, false});
  std::string json = env.ToJSON();
  EXPECT_NE(json.find("\"Field\":\"preco\", \"Type\":\"ftFMTBcd\", \"Primary\":\"N\", "
                      "\"Required\":\"N\", \"Size\":15, \"Precision\":2"),
            std::string::npos);
  // The memo and the string hold the same text, yet only the memo is encoded, because encodedValue
  // is off.
  EXPECT_NE(json.find("[\"0D5\", \"YSxi\", \"a\\u002Cb\", \"3868871400000\", \"AQI=\", true, "
                      "1099511627776]"),
            std::string::npos)
      << json;
  TJSONValue pure;
  LoadFromDataset(pure, ds, {"t", false, 0, "", "", TJsonMode::jmPureJSON, false});
  EXPECT_NE(pure.ToJSON().find("\"preco\": 0.5, \"obs\": \"a\\u002Cb\""), std::string::npos)
      << pure.ToJSON();
  TJSONValue formatted;
  LoadFromDataset(formatted, ds,
                  {"t", false, 0, "", "dd/mm/yyyy hh:mm:ss", TJsonMode::jmPureJSON, false});
  // The first mm has to give the month, 08, and the one after the hour the minutes, 30.
  EXPECT_NE(formatted.ToJSON().find("\"05/08/2022 14:30:00\""), std::string::npos)
      << formatted.ToJSON();
  text::SetDecimalSeparator('.');
}

// BIGINT UNSIGNED and BIT(64) values above the signed range are written as the number they
// are, in JSON and in the stream's 8-byte integer; the signed ones stay as they were.
TEST(DatasetJson, LargeintsAboveTheSignedRange) {
  db::DataSet ds;
  ds.SetFields({{"big", FieldType::ftLargeint}});
  // All 64 bits are set in this value and in the -1 below. Only the unsigned kind of the Variant
  // tells them apart.
  ds.AppendRow({Variant::UInt64(~uint64_t{0})});
  ds.AppendRow({Variant(int64_t{-1})});
  TJSONValue env;
  LoadFromDataset(env, ds, {"t", false, 0, "", "", TJsonMode::jmEnvelope, false});
  EXPECT_NE(env.ToJSON().find("{\"line0\":[18446744073709551615]}, {\"line1\":[-1]}"),
            std::string::npos)
      << env.ToJSON();
  TJSONValue pure;
  LoadFromDataset(pure, ds, {"", false, 0, "", "", TJsonMode::jmPureJSON, false});
  EXPECT_EQ(pure.ToJSON(), "[{\"big\": 18446744073709551615}, {\"big\": -1}]");

  MemoryStream s;
  SaveToBinaryCompatibleStream(ds, s);
  // The rows start after the 20-byte header, the 4-byte length of the definitions and this text.
  std::string defs = "big=ftLargeint\r\n";
  // Per row: the type ordinal 25, the null flag 0, the 8 bytes.
  std::string rows = s.Bytes().substr(24 + defs.size());
  // Both rows have identical bytes, since the stream keeps the bits and not the sign; in JSON the
  // two differ.
  EXPECT_EQ(rows, std::string("\x19\0\0\0\0", 5) + std::string(8, '\xFF') +
                      std::string("\x19\0\0\0\0", 5) + std::string(8, '\xFF'));
}

TEST(DatasetJson, BinaryCompatibleStream) {
  db::DataSet ds = Bairros();
  MemoryStream s;
  SaveToBinaryCompatibleStream(ds, s);
  TDWParamsHeader h;
  std::memcpy(&h, s.Bytes().data(), sizeof h);
  uint32_t records = h.RecordCount, fields = h.ParamsCount;
  int64_t size = h.DataSize;
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(fields, 2u);
  EXPECT_EQ(size, s.Size() - 20);
  // "codigo" is required and has no size, so its mark follows a comma; "nome" has a size and no
  // mark.
  std::string defs = "codigo=ftInteger,nn\r\nnome=ftString,40\r\n";
  EXPECT_EQ(s.Bytes().substr(24, defs.size()), defs);
  // Row 1: integer (type, not null, 1), string (type, length 6, "Centro").
  std::string row = s.Bytes().substr(24 + defs.size(), 4 + 1 + 4 + 4 + 8 + 6);
  // The integer takes 4 + 1 + 4 = 9 bytes and the string 4 + 8 + 6 = 18, together 27. The string
  // has no null flag between its type and its length.
  EXPECT_EQ(row, std::string("\x03\0\0\0\0\x01\0\0\0\x01\0\0\0\x06\0\0\0\0\0\0\0Centro", 27));
  db::DataSet empty;
  empty.SetFields({{"x", FieldType::ftInteger}});
  MemoryStream e;
  SaveToBinaryCompatibleStream(empty, e);
  // Without rows, only the header, the length and one definition line remain.
  EXPECT_EQ(e.Size(), 20 + 4 + 13);  // "x=ftInteger\r\n"
}

}  // namespace
}  // namespace velmora::formats
