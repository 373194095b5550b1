// The database layer against the real MariaDB server that scripts/test starts.
#include "platform/db/query.h"

#include <gtest/gtest.h>

#include "platform/db/table.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "platform/text/date_time.h"

namespace velmora::db {
namespace {

class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    testing::Configure(conn);
    conn.Open();
    conn.ExecSQL("DROP TABLE IF EXISTS tipos");
    conn.ExecSQL(
        "CREATE TABLE tipos (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, pequeno SMALLINT, "
        "grande BIGINT NOT NULL DEFAULT 0, sem_sinal INT UNSIGNED, preco DECIMAL(15,2), "
        "real_ DOUBLE, nome VARCHAR(40), fixo CHAR(3), texto TEXT, dados BLOB, dia DATE, "
        "hora TIME, momento DATETIME, carimbo TIMESTAMP NULL)");
  }
  void TearDown() override {
    if (conn.Connected()) conn.ExecSQL("DROP TABLE IF EXISTS tipos");
  }
  TDBConnection conn;
};

TEST_F(Database, FieldsAndValuesFromTheServer) {
  TDBQuery ins(&conn);
  ins.SetSQL(
      "INSERT INTO tipos (pequeno, grande, sem_sinal, preco, real_, nome, fixo, texto, dados, "
      "dia, hora, momento) VALUES (:p, :g, :u, :preco, :r, :nome, :fixo, :texto, :dados, :dia, "
      ":hora, :momento)");
  ins.ParamByName("p").Value = 7;
  ins.ParamByName("g").Value = int64_t{1} << 40;
  ins.ParamByName("u").Value = int64_t{4000000000};
  ins.ParamByName("preco").Value = 12.5;
  ins.ParamByName("r").Value = 0.1;
  ins.ParamByName("nome").Value = "Jo\xC3\xA3o 'O\"Brien'; DROP TABLE tipos; --";
  ins.ParamByName("fixo").Value = "ab";
  ins.ParamByName("texto").Value = std::string(5000, 'x');
  ins.ParamByName("dados").Value = Variant::Bytes(std::string("\0\1\xFF", 3));
  ins.ParamByName("dia").Value = Variant::DateTime(44778);
  ins.ParamByName("hora").Value = "14:30:00";
  ins.ParamByName("momento").Value = Variant::DateTime(44778 + 14.5 / 24);
  EXPECT_EQ(ins.ExecSQL(), 1);
  EXPECT_EQ(ins.LastInsertId(), 1u);

  TDBQuery q(&conn);
  q.SetSQL("SELECT * FROM tipos");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1u);
  struct Expect {
    const char* name;
    FieldType type;
  } fields[] = {{"id", FieldType::ftAutoInc},       {"pequeno", FieldType::ftSmallint},
                {"grande", FieldType::ftLargeint},  {"sem_sinal", FieldType::ftLongWord},
                {"preco", FieldType::ftFMTBcd},     {"real_", FieldType::ftFloat},
                {"nome", FieldType::ftString},      {"fixo", FieldType::ftFixedChar},
                {"texto", FieldType::ftMemo},       {"dados", FieldType::ftBlob},
                {"dia", FieldType::ftDate},         {"hora", FieldType::ftTime},
                {"momento", FieldType::ftDateTime}, {"carimbo", FieldType::ftTimeStamp}};
  ASSERT_EQ(q.FieldCount(), std::size(fields));
  for (size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(q.Fields()[i].Name, fields[i].name);
    EXPECT_EQ(q.Fields()[i].DataType, fields[i].type) << fields[i].name;
  }
  const FieldDef& id = q.Fields()[0];
  EXPECT_TRUE(id.InKey && id.AutoInc && !id.Required);
  EXPECT_TRUE(q.Fields()[2].Required);
  EXPECT_EQ(q.Fields()[6].Size, 40);
  EXPECT_EQ(q.Fields()[4].Precision, 15);
  EXPECT_EQ(q.Fields()[4].Scale, 2);

  EXPECT_EQ(q.FieldByName("grande").ToInt64(), int64_t{1} << 40);
  EXPECT_EQ(q.FieldByName("sem_sinal").ToInt64(), 4000000000);
  EXPECT_EQ(q.FieldByName("preco").ToDouble(), 12.5);
  EXPECT_EQ(q.FieldByName("real_").ToDouble(), 0.1);
  EXPECT_EQ(q.FieldByName("NOME").ToString(), "Jo\xC3\xA3o 'O\"Brien'; DROP TABLE tipos; --");
  EXPECT_EQ(q.FieldByName("texto").ToString().size(), 5000u);
  EXPECT_EQ(q.FieldByName("dados").ToBytes(), std::string("\0\1\xFF", 3));
  EXPECT_EQ(q.FieldByName("dia").ToDateTime(), 44778);
  EXPECT_DOUBLE_EQ(q.FieldByName("hora").ToDateTime(), 14.5 / 24);
  EXPECT_DOUBLE_EQ(q.FieldByName("momento").ToDateTime(), 44778 + 14.5 / 24);
  EXPECT_TRUE(q.FieldByName("carimbo").IsNull());

  // The same through a prepared statement with a parameter.
  TDBQuery p(&conn);
  p.SetSQL("SELECT nome, texto, dia FROM tipos WHERE id = :id");
  p.ParamByName("id").Value = 1;
  p.Open();
  ASSERT_EQ(p.RecordCount(), 1u);
  EXPECT_EQ(p.FieldByName("texto").ToString(), std::string(5000, 'x'));
  EXPECT_EQ(p.FieldByName("dia").ToDateTime(), 44778);
  EXPECT_EQ(p.Fields()[0].DataType, FieldType::ftString);
}

TEST_F(Database, ArrayExecutionAndRowsAffected) {
  TDBQuery ins(&conn);
  ins.SetSQL("INSERT INTO tipos (nome, grande) VALUES (:nome, :n)");
  for (int i = 0; i < 5; ++i) {
    ins.ParamByName("nome").ArrayValues.push_back("item " + std::to_string(i));
    ins.ParamByName("n").ArrayValues.push_back(i);
  }
  EXPECT_EQ(ins.Execute(5), 5);
  TDBQuery upd(&conn);
  upd.SetSQL("UPDATE tipos SET pequeno = :v WHERE grande >= :min");
  upd.ParamByName("v").Value = 1;
  upd.ParamByName("min").Value = 2;
  EXPECT_EQ(upd.ExecSQL(), 3);
}

TEST_F(Database, TransactionsAndFailures) {
  conn.StartTransaction();
  EXPECT_TRUE(conn.InTransaction());
  conn.ExecSQL("INSERT INTO tipos (nome) VALUES ('a')");
  EXPECT_THROW(conn.ExecSQL("INSERT INTO tipos (naoexiste) VALUES (1)"), Error);
  conn.Rollback();
  TDBQuery count(&conn);
  count.SetSQL("SELECT COUNT(*) AS n FROM tipos");
  count.Open();
  EXPECT_EQ(count.FieldByName("n").ToInt64(), 0);  // nothing half-written

  try {
    conn.ExecSQL("SELEC oops");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("SQL syntax"), std::string::npos) << e.what();
  }

  TDBConnection wrong;
  testing::Configure(wrong);
  wrong.SetParam("Password", "not-the-password");
  int connects = 0;
  wrong.AfterConnect = [&connects](TDBConnection&) { ++connects; };
  try {
    wrong.Open();
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
  }
  EXPECT_EQ(connects, 0);
  EXPECT_FALSE(wrong.Connected());
}

TEST_F(Database, LostConnectionIsAClearError) {
  TDBConnection victim;
  testing::Configure(victim);
  victim.Open();
  TDBQuery id(&victim);
  id.SetSQL("SELECT CONNECTION_ID() AS id");
  id.Open();
  conn.ExecSQL("KILL " + id.FieldByName("id").ToString());
  EXPECT_THROW(victim.ExecSQL("SELECT 1"), Error);
}

TEST_F(Database, TablesByName) {
  conn.ExecSQL("INSERT INTO tipos (nome, grande) VALUES ('a', 1), ('b', 2), ('c', 3)");
  DBTable t(&conn);
  t.TableName = "tipos";
  t.OpenTable();
  EXPECT_EQ(t.RecordCount(), 3u);
  t.Filter = "grande >= :minimo";
  t.Prepare();
  t.ParamByName("minimo").Value = 2;
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2u);
  DBTable odd(&conn);
  odd.TableName = "tipos` WHERE 1=0; DROP TABLE tipos; --";
  EXPECT_THROW(odd.OpenTable(), Error);  // a name, never SQL
  EXPECT_EQ(QuoteIdentifier("a`b"), "`a``b`");
  t.Filter.clear();
  t.OpenTable();
  EXPECT_EQ(t.RecordCount(), 3u);
}

TEST_F(Database, MetadataAndEvents) {
  std::vector<std::string> tables = conn.GetTableNames();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "pedido"), tables.end());
  std::vector<std::string> fields = conn.GetFieldNames("tipos");
  ASSERT_EQ(fields.size(), 14u);
  EXPECT_EQ(fields[1], "pequeno");
  EXPECT_EQ(conn.GetKeyFieldNames("tipos"), std::vector<std::string>{"id"});
  EXPECT_TRUE(conn.GetFieldNames("nenhuma").empty());

  TDBConnection other;
  testing::Configure(other);
  std::vector<std::string> events;
  other.AfterConnect = [&events](TDBConnection&) { events.push_back("connect"); };
  other.AfterDisconnect = [&events](TDBConnection&) { events.push_back("disconnect"); };
  other.Open();
  other.Close();
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
}

}  // namespace
}  // namespace velmora::db
