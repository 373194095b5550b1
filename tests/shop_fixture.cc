#include "tests/shop_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "formats/dw_params.h"
#include "formats/json_reader.h"
#include "orders/db_settings.h"
#include "orders/dm.h"
#include "platform/clock.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "pooler/pooler_commands.h"
#include "pooler/pooler_settings.h"

namespace velmora::testing {
namespace {

// Reset truncates only these tables, so rows a test adds to a table not listed here are not
// cleared by that loop.
constexpr const char* kShopTables[] = {"paramgerais", "cadfunc",     "log_quenra", "cadcliente",
                                       "pedido",      "pedidoitens", "cadprod",    "ruptura"};

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + path);
  if (!in) throw Error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DemoShop() { return SourceFile("sql/demo.sql"); }

// The statements of a script (";" at a line's end closes one; "--" lines are comments).
std::vector<std::string> Statements(const std::string& script) {
  // A "--" line is skipped even in the middle of a statement, but only when the dashes are its
  // first characters. Text after the last closing ";" is dropped.
  std::vector<std::string> out;
  std::string current, line;
  std::istringstream lines(script);
  while (std::getline(lines, line)) {
    if (line.rfind("--", 0) == 0) continue;
    current += line + "\n";
    if (!line.empty() && line.back() == ';') {
      // The first pop removes the newline just added and the second the semicolon, so "SELECT 1;"
      // is stored as "SELECT 1".
      current.pop_back();
      current.pop_back();
      out.push_back(current);
      current.clear();
    }
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from going negative, which would break both isalnum
  // and the index into hex. A space (0x20) becomes "%20".
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool HaveShopDatabase() { return db::testing::HaveTestDatabase(); }

Shop::Shop() {
  // This is a reference to shared settings, so they are filled in before the service is activated
  // below. Without VELMORA_DB_PASSWORD the password stays as it was.
  orders::DbSettings& settings = orders::DatabaseSettings();
  settings.host = "127.0.0.1";
  settings.port = std::getenv("VELMORA_TEST_DB_PORT");
  if (const char* pw = std::getenv("VELMORA_DB_PASSWORD")) settings.password = pw;
  service_.ServicePort = 0;
  service_.SetServerMethodClass(pipeline::ClassOf<orders::TDM>("TDM"));
  service_.SetPoolerCommands(pooler::PoolerCommandSet());
  service_.SetActive(true);
}

void Shop::UseLogins(const std::string& user, const std::string& password,
                     const std::string& poolerUser, const std::string& poolerPassword) {
  service_.SetActive(false);
  orders::DbSettings& settings = orders::DatabaseSettings();
  settings.user = user;
  settings.password = password;
  pooler::PoolerSettings& pooler = pooler::ProcessPoolerSettings();
  pooler.user = poolerUser;
  pooler.password = poolerPassword;
  pooler.statementTimeout = pooler::kDefaultStatementTimeout;
  service_.SetActive(true);
}

void Shop::UseRoot() {
  const char* pw = std::getenv("VELMORA_DB_PASSWORD");
  UseLogins("root", pw ? pw : orders::DbSettings{}.password);
}

Shop::~Shop() {
  service_.SetActive(false);
  // The clock shift is not part of this object and would otherwise outlast it.
  clock::SetShiftForTests(0);
}

void Shop::Reset() {
  clock::SetShiftForTests(0);
  // The script is read and split once, on the first call; later resets replay the same list.
  static const std::vector<std::string> demo = Statements(DemoShop());
  db::TDBConnection c;
  db::testing::Configure(c);
  for (const char* table : kShopTables) c.ExecSQL(std::string("TRUNCATE TABLE ") + table);
  // The service's own record of uploaded items: made again by the first item upload. A
  // trigger a test planted to make a statement fail goes too.
  c.ExecSQL("DROP TABLE IF EXISTS velmora_itens_recebidos");
  // The trigger has to go before the demo statements run, or it could make the reload itself fail.
  c.ExecSQL("DROP TRIGGER IF EXISTS velmora_falha");
  for (const std::string& statement : demo) c.ExecSQL(statement);
}

void Shop::Exec(const std::string& sql) {
  db::TDBConnection c;
  db::testing::Configure(c);
  c.ExecSQL(sql);
}

void Shop::RunScript(const std::string& path) {
  db::TDBConnection c;
  db::testing::Configure(c);
  for (const std::string& statement : Statements(SourceFile(path))) c.ExecSQL(statement);
}

std::vector<std::vector<std::string>> Shop::Rows(const std::string& sql) {
  db::TDBConnection c;
  db::testing::Configure(c);
  db::TDBQuery q(&c);
  q.SetSQL(sql);
  q.Open();
  return db::testing::RowTexts(q);
}

std::string Shop::Value(const std::string& sql) {
  auto rows = Rows(sql);
  // The marker lets a test tell a missing row from an empty value.
  return rows.empty() || rows[0].empty() ? "<no row>" : rows[0][0];
}

RawResponse Shop::Call(const std::string& event, const Fields& fields, const std::string& method) {
  return Fetch(Port(), Request(event, fields, method));
}

std::string Shop::Request(const std::string& event, const Fields& fields,
                          const std::string& method) const {
  std::string body, query;
  for (const auto& [name, value] : fields) {
    // POST sends one raw "name=value" line per field in the body. Other methods use the query
    // string and encode the values but not the names: a=1 and b="x y" give "?a=1&b=x%20y".
    if (method == "POST") {
      body += name + "=" + value + "\r\n";
    } else {
      query += (query.empty() ? "?" : "&") + name + "=" + UrlEncode(value);
    }
  }
  std::string headers = BasicHeader() + "Content-Type: text/plain\r\n";
  return BuildRequest(method, "/" + event + query, headers, body);
}

std::map<std::string, std::string> OutParams(const RawResponse& reply) {
  std::map<std::string, std::string> out;
  formats::TDWJSONObject object(reply.body);
  // The parameters are the first value of the reply object and the result, read by ResultText, is
  // the second. Anything not starting with "[" yields an empty map.
  std::string params = object.ValueAt(0).AsText();
  if (params.size() < 2 || params.front() != '[') return out;
  formats::TDWParams list;
  list.FromJSON(std::string_view(params).substr(1, params.size() - 2));
  for (size_t i = 0; i < list.Count(); ++i) {
    formats::TJSONParam* p = list.GetRec(static_cast<int>(i));
    // If a name occurs twice, the later value wins.
    out[p->ParamName()] = p->AsString();
  }
  return out;
}

std::string ResultText(const RawResponse& reply) {
  formats::TDWJSONObject object(reply.body);
  std::string result = object.ValueAt(1).AsText();
  // Only the opening bracket is checked; the last character is dropped with it, so "[abc]" becomes
  // "abc". Other text is returned unchanged.
  if (result.size() >= 2 && result.front() == '[') result = result.substr(1, result.size() - 2);
  return result;
}

std::unique_ptr<Shop> ShopTest::shop_;

void ShopTest::SetUpTestSuite() {
  if (HaveShopDatabase()) shop_ = std::make_unique<Shop>();
}

void ShopTest::TearDownTestSuite() { shop_.reset(); }

void ShopTest::SetUp() {
  // GTEST_SKIP returns from SetUp, so the null shop_ is not dereferenced below and the test body
  // does not run.
  if (!shop_) GTEST_SKIP() << "no test database (scripts/test starts one: VELMORA_TEST_DB_PORT)";
  shop_->Reset();
}

}  // namespace velmora::testing
