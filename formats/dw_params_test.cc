#include "formats/dw_params.h"

#include <gtest/gtest.h>

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "formats/property_persist.h"
#include "platform/error.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;

constexpr char kWorkedExample[] =
    "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"false\", "
    "\"ValueType\":\"ovInteger\", \"NUMPEDIDO\":123}, "
    "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", "
    "\"ValueType\":\"ovString\", \"CODCLI\":\"MTU0Mg==\"}";

TEST(DWParams, WorkedExampleRendersAndParsesBack) {
  TDWParams list;
  TJSONParam& num = list.CreateParam("NumPedido");
  num.SetObjectDirection(TObjectDirection::odOUT);
  num.SetObjectValue(ovInteger);
  TJSONParam& cli = list.CreateParam("CODCLI");
  cli.SetObjectDirection(TObjectDirection::odOUT);
  num.SetAsInteger(123);
  cli.SetAsString("1542");
  EXPECT_EQ(list.ToJSON(), kWorkedExample);

  TDWParams back;
  back.FromJSON(kWorkedExample);
  ASSERT_EQ(back.Count(), 2u);
  EXPECT_EQ(back.GetRec(0)->ParamName(), "NUMPEDIDO");
  EXPECT_EQ(back.GetRec(0)->AsInteger(), 123);
  EXPECT_EQ(back.GetRec(1)->ParamName(), "CODCLI");
  EXPECT_EQ(back.GetRec(1)->AsString(), "1542");
  EXPECT_EQ(back.GetRec(1)->ObjectDirection(), TObjectDirection::odOUT);
  EXPECT_EQ(back.ToJSON(), kWorkedExample);
}

TEST(DWParams, LookupsByNameAndAlias) {
  TDWParams list;
  list.CreateParam("NUMPEDIDO", "1");
  TJSONParam& unnamed = list.CreateParam("");
  unnamed.SetAlias("apelido");
  EXPECT_EQ(list.GetRecName("numpedido"), list.GetRec(0));
  EXPECT_EQ(list.GetRecName(""), nullptr);
  EXPECT_EQ(list.GetRecName("APELIDO"), &unnamed);
  EXPECT_EQ(list.GetRecName("other"), nullptr);
  EXPECT_EQ(list.GetRec(5), nullptr);
  EXPECT_EQ(list.GetRec(-1), nullptr);
  list.CreateParam("undefined", "raw body");
  EXPECT_EQ(list.GetRawBody()->AsString(), "raw body");
  try {
    list.ParamByName("missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid DWParam");
  }
  list.Delete(99);
  list.Delete(&unnamed);
  EXPECT_EQ(list.Count(), 2u);
  list.ClearList();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(DWParams, RenderingEdges) {
  TDWParams list;
  EXPECT_EQ(list.ToJSON(), "null");
  TJSONParam& skipped = list.CreateParam("SKIPPED");
  skipped.SetObjectValue(ovUnknown);
  list.CreateParam("A", "x");
  std::string json = list.ToJSON();
  EXPECT_EQ(json.rfind("null, {\"ObjectType\":\"toParam\"", 0), 0u) << json;

  TDWParams one;
  one.CreateParam("A", "x");
  EXPECT_EQ(one.ToJSON(), one.GetRec(0)->ToJSON());
  one.SetJsonMode(TJsonMode::jmPureJSON);
  EXPECT_EQ(one.ToJSON(), "{\"A\" : \"eA==\"}");
}

TEST(DWParams, ParsingEdges) {
  TDWParams list;
  list.CreateParam("OLD", "x");
  for (const char* empty : {"", "null", "NULL"}) {
    list.FromJSON(empty);
    EXPECT_EQ(list.Count(), 0u) << empty;
  }
  // A string sent without encoding: the reader undoes its escapes.
  list.FromJSON(
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovString\", \"NOME\":\"Ab\\\"c\"}, "
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"VAZIO\":null}");
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetRec(0)->AsString(), "Ab\"c");
  EXPECT_TRUE(list.GetRec(1)->IsNull());

  try {
    list.FromJSON("{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\"}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid DWParam");
  }
  EXPECT_THROW(list.FromJSON("{\"a\":"), JsonParseError);
}

TEST(DWParams, BinaryRequestVariantCarriesQueryParameters) {
  auto element = [](const db::QueryParam& q) {
    MemoryStream s;
    TPropertyPersist::SaveToStream(q, s);
    return "{\"ObjectType\":\"" + Base64Encode(s.Bytes()) +
           "\", \"Direction\":\"odIN\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
           "\"" +
           q.Name + "\":\"\"}";
  };
  db::QueryParam cod("codcli", db::FieldType::ftInteger);
  cod.Value = 1542;
  db::QueryParam nome("nome", db::FieldType::ftString);
  nome.Value = "Maria";
  TDWParams list;
  list.FromJSON("[" + element(cod) + "," + element(nome) + "]", true);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetRec(0)->ParamName(), "CODCLI");
  EXPECT_EQ(list.GetRec(0)->ObjectValue(), ovInteger);
  EXPECT_EQ(list.GetRec(0)->AsInteger(), 1542);
  EXPECT_EQ(list.GetRec(1)->AsString(), "Maria");
}

TEST(DWParams, CopyFromReplacesWithIndependentCopies) {
  TDWParams source;
  source.CreateParam("A", "x");
  source.CreateParam("B").SetAsInteger(2);
  TDWParams copy;
  copy.CreateParam("OLD");
  copy.CopyFrom(source);
  ASSERT_EQ(copy.Count(), 2u);
  source.GetRec(0)->SetAsString("changed");
  EXPECT_EQ(copy.GetRec(0)->AsString(), "x");
  EXPECT_EQ(copy.GetRec(1)->AsInteger(), 2);
}

}  // namespace
}  // namespace velmora::formats
