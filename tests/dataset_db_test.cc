// Query results of the real database rendered as dataset JSON, with the field metadata the
// server reports.
#include <gtest/gtest.h>

#include "formats/dataset_json.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"

namespace velmora {
namespace {

// The rows of a query as the pooler renders them (tag RESULTDATA, envelope, not encoded).
std::string ResultData(db::TDBConnection& c, const std::string& sql) {
  db::TDBQuery q(&c);
  q.SetSQL(sql);
  q.Open();
  formats::TJSONValue v;
  formats::LoadFromDataset(v, q,
                           {"RESULTDATA", false, 0, "", "", formats::TJsonMode::jmEnvelope, false});
  return v.ToJSON();
}

TEST(DatasetFromDatabase, EnvelopeCarriesTheServersMetadata) {
  VELMORA_REQUIRE_DATABASE();
  db::TDBConnection c;
  db::testing::Configure(c);
  c.ExecSQL("DROP TABLE IF EXISTS bairros");
  c.ExecSQL(
      "CREATE TABLE bairros (codigo INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
      "nome VARCHAR(40), taxa DECIMAL(10,2) NOT NULL DEFAULT 0)");
  c.ExecSQL("INSERT INTO bairros (nome, taxa) VALUES ('Centro', 5.5), (NULL, 0)");
  std::string json = ResultData(c, "SELECT codigo, nome, taxa FROM bairros ORDER BY codigo");
  EXPECT_NE(json.find("{\"Field\":\"codigo\", \"Type\":\"ftAutoInc\", \"Primary\":\"S\", "
                      "\"Required\":\"N\", \"Size\":0, \"Precision\":0, \"ReadOnly\":\"S\", "
                      "\"Autogeneration\":\"S\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"Field\":\"nome\", \"Type\":\"ftString\", \"Primary\":\"N\", "
                      "\"Required\":\"N\", \"Size\":40"),
            std::string::npos);
  EXPECT_NE(json.find("\"Type\":\"ftFMTBcd\", \"Primary\":\"N\", \"Required\":\"S\", \"Size\":10, "
                      "\"Precision\":2"),
            std::string::npos);
  EXPECT_NE(
      json.find("{\"lines\":[{\"line0\":[1, \"Centro\", \"5D5\"]}, {\"line1\":[2, null, \"0\"]}]}"),
      std::string::npos)
      << json;
  c.ExecSQL("DROP TABLE bairros");
}

// The column kinds the database reads in their own field types render as the values they
// hold: BIT(1) as a boolean from its bit, BIT(n) and BIGINT UNSIGNED as bare numbers, TIME
// as a signed span, TINYINT bare but TINYINT UNSIGNED (ftByte) as quoted text.
TEST(DatasetFromDatabase, BitsUnsignedAndTimeSpans) {
  VELMORA_REQUIRE_DATABASE();
  db::TDBConnection c;
  db::testing::Configure(c);
  c.ExecSQL("DROP TABLE IF EXISTS especiais");
  c.ExecSQL(
      "CREATE TABLE especiais (desligado BIT(1), nove BIT(9), todos BIT(64), enorme BIGINT "
      "UNSIGNED, atras TIME(1), longe TIME, pequeno TINYINT, byte_ TINYINT UNSIGNED)");
  c.ExecSQL(
      "INSERT INTO especiais VALUES (b'0', b'100000001', 18446744073709551615, "
      "18446744073709551615, '-01:30:00.5', '838:59:59', -1, 255)");
  std::string json = ResultData(c, "SELECT * FROM especiais");
  EXPECT_NE(json.find("{\"line0\":[false, 257, 18446744073709551615, 18446744073709551615, "
                      "\"-5400500\", \"3020399000\", -1, \"255\"]}"),
            std::string::npos)
      << json;
  c.ExecSQL("DROP TABLE especiais");
}

}  // namespace
}  // namespace velmora
