// The service under the database users of sql/least_privilege.sql, created from that file in
// the test database: the seller's day over HTTP as the service's user, the pooler's main
// commands as the pooler's user, and what the pooler's login cannot do under them (read or
// write the server's files, read the server's own schema, stop the server, create users).
#include <unistd.h>

#include <filesystem>

#include "formats/json_reader.h"
#include "tests/pooler_client.h"
#include "tests/upload_test.h"

namespace velmora::testing {
namespace {

// The example names and passwords of the file.
constexpr char kServiceUser[] = "velmora";
constexpr char kServicePassword[] = "troque-esta-senha-do-servico";
constexpr char kPoolerUser[] = "velmora_pooler";
constexpr char kPoolerPassword[] = "troque-esta-senha-do-pooler";

// The rows of dataset JSON (an envelope under "resultdata"), each value as its text.
Table DatasetRows(const std::string& json) {
  formats::TDWJSONObject envelope(json);
  formats::TDWJSONArray lines =
      envelope.Get("resultdata").AsArray().Element(1).AsObject().Get("lines").AsArray();
  Table rows;
  for (size_t i = 0; i < lines.ElementCount(); ++i) {
    formats::TDWJSONArray values = lines.Element(i).AsObject().ValueAt(0).AsArray();
    std::vector<std::string> row;
    for (size_t v = 0; v < values.ElementCount(); ++v) {
      row.push_back(values.Element(v).IsNull() ? "<null>" : values.Element(v).AsText());
    }
    rows.push_back(row);
  }
  return rows;
}

class LeastPrivilege : public UploadTest {
 protected:
  static void SetUpTestSuite() {
    UploadTest::SetUpTestSuite();
    if (!HaveShopDatabase()) return;
    DropUsers();  // a password changed in the file takes effect
    shop().RunScript("sql/least_privilege.sql");
    shop().UseLogins(kServiceUser, kServicePassword, kPoolerUser, kPoolerPassword);
  }
  static void TearDownTestSuite() {
    if (HaveShopDatabase()) {
      shop().UseRoot();
      shop().Exec("DROP TRIGGER IF EXISTS velmora_quem");
      DropUsers();
    }
    UploadTest::TearDownTestSuite();
  }
  // Also the user a refused CREATE USER would have made, so that a failure is seen once.
  static void DropUsers() {
    for (const char* user : {kServiceUser, kPoolerUser}) {
      for (const char* host : {"localhost", "127.0.0.1"}) {
        shop().Exec(std::string("DROP USER IF EXISTS '") + user + "'@'" + host + "'");
      }
    }
    shop().Exec("DROP USER IF EXISTS 'intruso'@'%'");
  }

  static PoolerReply Pool(const PoolerRequest& request) { return Send(shop().Port(), request); }
  static PoolerReply Select(const std::string& sql) {
    return Pool(PoolerRequest("ExecuteCommandJSON").Text("SQL", sql).Flag("Execute", false));
  }
  static PoolerReply Execute(const std::string& sql) {
    return Pool(PoolerRequest("ExecuteCommandJSON").Text("SQL", sql).Flag("Execute", true));
  }
};

// The events connect as the service's user: a trigger of the test's own writes the user that
// signs a device in beside its number.
TEST_F(LeastPrivilege, TheSellersDayRunsAsTheServicesUser) {
  shop().Exec("DROP TRIGGER IF EXISTS velmora_quem");
  shop().Exec(
      "CREATE TRIGGER velmora_quem BEFORE INSERT ON log_quenra FOR EACH ROW "
      "SET NEW.iMei = CONCAT(NEW.iMei, ' ', SUBSTRING_INDEX(USER(), '@', 1))");
  RawResponse signIn = shop().Call(
      "Configuracao", {{"Email", "ana@loja.com.br"}, {"Senha", "1234"}, {"iMei", "IMEI-0001"}});
  shop().Exec("DROP TRIGGER velmora_quem");
  ASSERT_EQ(signIn.body, R"({"versao":"2.4.1"})");
  EXPECT_EQ(shop().Value("select iMei from log_quenra"), "IMEI-0001 velmora");

  RawResponse customer = shop().Call("NovoCliente", {{"CPF_CNPJ", "12345678909"}});
  ASSERT_EQ(OutParams(customer)["CODCLI"], "1542") << customer.body;
  RawResponse header = UploadHeaders({Header("77")});
  ASSERT_EQ(header.status, 200) << header.body;
  ASSERT_EQ(shop().Value("select count(*) from pedido"), "1") << header.body;
  RawResponse number = shop().Call("GetNumPed", {{"numpedtab", "77"}, {"codfunc", "1"}});
  const std::string numped = OutParams(number)["NUMPEDIDO"];
  ASSERT_EQ(numped, shop().Value("select max(numped) from pedido")) << number.body;
  // The first item upload creates the service's record table (the fixture dropped it): the
  // one table the service's user may create. One item is beyond the stock: cut, a stock-out.
  RawResponse items = UploadItems(
      {Item(numped, "101", "3", "15.9", "47.7"), Item(numped, "104", "5", "24", "120", "2")});
  ASSERT_EQ(items.status, 200) << items.body;
  RawResponse print = shop().Call("ImprimirPedido", {{"NumPed", numped}});
  ASSERT_EQ(print.status, 200) << print.body;

  EXPECT_EQ(shop().Rows("select numped,CONCAT_WS(' ',vltotal,vlliquido,vlcusto,vlcomissao),"
                        "impresso from pedido"),
            (Table{{numped, "143.70 143.70 48.00 1.76", "N"}}));
  EXPECT_EQ(shop().Rows("select codprod,qt from pedidoitens order by numitem"),
            (Table{{"101", "3"}, {"104", "4"}}));
  EXPECT_EQ(Stock(101) + " " + Stock(104), "117.000 0.000");
  EXPECT_EQ(shop().Rows("select CodProd,Qt from ruptura"), (Table{{"104", "1"}}));
  EXPECT_EQ(shop().Value("select count(*) from velmora_itens_recebidos"), "2");
}

// Each command changes a table the service's user may only read (cadcliente), so that it
// succeeds only under the pooler's own user.
TEST_F(LeastPrivilege, ThePoolersMainCommandsRunAsThePoolersUser) {
  PoolerReply who = Select("SELECT CURRENT_USER()");
  ASSERT_FALSE(who.Error()) << who.Message();
  EXPECT_EQ(DatasetRows(who.Text("Result")), (Table{{"velmora_pooler@127.0.0.1"}}));

  PoolerReply insert = Execute("INSERT INTO cadcliente (CODCLI, nome) VALUES (3001, 'Nova Loja')");
  EXPECT_FALSE(insert.Error()) << insert.Message();
  PoolerReply select = Select("SELECT nome FROM cadcliente WHERE CODCLI = 3001");
  ASSERT_FALSE(select.Error()) << select.Message();
  EXPECT_EQ(DatasetRows(select.Text("Result")), (Table{{"Nova Loja"}}));

  // Customer 1542's name changed by key, as the pooler's clients write an update batch
  // (tests/massive_writer.h writes the same bytes).
  const std::string batch =
      R"({"ObjectType":"toMassive", "Direction":"odINOUT", "Encoded":"true", )"
      R"("ValueType":"ovObject", "TableName":"cadcliente", "MassiveValue":[{"fields":[)"
      R"({"Field":"CODCLI", "Type":"ovInteger", "Primary":"S", "Required":"S", "Size":0, )"
      R"("Precision":0, "ReadOnly":"N", "Autogeneration":"N"}, {"Field":"nome", )"
      R"("Type":"ovString", "Primary":"N", "Required":"N", "Size":80, "Precision":0, )"
      R"("ReadOnly":"N", "Autogeneration":"N"}]}, {"lines":[[["mmUpdate", )"
      R"("TWFyaWEgZGEgU2lsdmEgU2FudG9z"],["ovInteger|1542"],["nome"]]]}], )"
      R"("reflectionchanges":"false", "sequencename":"", "sequencefield":"", "mycomptag":"", )"
      R"("mastercomptag":"", "mastercompfields":""})";
  PoolerReply apply = Pool(PoolerRequest("ApplyUpdates").Text("Massive", batch));
  EXPECT_FALSE(apply.Error()) << apply.Message();
  EXPECT_EQ(shop().Value("select nome from cadcliente where CODCLI = 1542"),
            "Maria da Silva Santos");

  PoolerReply tables = Pool(PoolerRequest("GetTableNames"));
  ASSERT_FALSE(tables.Error()) << tables.Message();
  for (const char* table : {"cadcliente\r\n", "pedido\r\n", "pedidoitens\r\n"}) {
    EXPECT_NE(tables.Text("Result").find(table), std::string::npos) << tables.Text("Result");
  }
  // Other schemas' tables are listed qualified, and only those the user has a right on:
  // this user has none outside the shop's database.
  EXPECT_EQ(tables.Text("Result").find('.'), std::string::npos) << tables.Text("Result");
}

// What the login could do through the pooler as root, refused to the pooler's user. The
// user is checked first: as root, SHUTDOWN would stop the test database.
TEST_F(LeastPrivilege, ThePoolersUserReachesNoFileNoOtherSchemaAndNoAdministration) {
  PoolerReply who = Select("SELECT CURRENT_USER()");
  ASSERT_FALSE(who.Error()) << who.Message();
  ASSERT_EQ(DatasetRows(who.Text("Result")), (Table{{"velmora_pooler@127.0.0.1"}}));

  PoolerReply file = Select("SELECT LOAD_FILE('/etc/passwd')");
  ASSERT_FALSE(file.Error()) << file.Message();
  EXPECT_EQ(DatasetRows(file.Text("Result")), (Table{{"<null>"}}));

  const std::string outfile =
      (std::filesystem::temp_directory_path() / ("velmora_lp_" + std::to_string(getpid())))
          .string();
  struct Case {
    std::string sql;
    bool execute;
  } cases[] = {
      {"SELECT numped FROM pedido INTO OUTFILE '" + outfile + "'", true},
      {"SELECT * FROM mysql.user", false},
      {"SELECT User, Password FROM mysql.user", false},
      {"CREATE USER 'intruso'@'%' IDENTIFIED BY 'x'", true},
      {"GRANT ALL ON *.* TO 'velmora_pooler'@'127.0.0.1'", true},
      {"DROP TABLE cadcliente", true},
      {"SHUTDOWN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    PoolerReply r = c.execute ? Execute(c.sql) : Select(c.sql);
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find("denied"), std::string::npos) << r.Message();
  }
  EXPECT_FALSE(std::filesystem::exists(outfile));
  std::filesystem::remove(outfile);
  EXPECT_EQ(shop().Value("select count(*) from mysql.user where User = 'intruso'"), "0");
  EXPECT_EQ(shop().Value("select count(*) from cadcliente"), "4");
}

}  // namespace
}  // namespace velmora::testing
