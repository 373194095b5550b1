// The service while its database is down or hung, on a MariaDB server of this test's own
// (stopped, frozen and started again in the middle of the run): requests that need the
// database answer with their error replies after the connect time-out instead of hanging,
// events without a database go on answering, and once the database is back the service
// serves again by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orders/db_settings.h"
#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/db/test_db.h"
#include "pooler/pooler_commands.h"
#include "tests/http_client.h"
#include "tests/pooler_client.h"

namespace velmora::testing {
namespace {

// The throwaway server's folder and port, and scripts/testdb to drive it.
class Database {
 public:
  Database() {
    char pattern[] = "/tmp/velmora-outage-XXXXXX";
    dir_ = mkdtemp(pattern);
    // A port the shared test server does not use.
    port_ = std::atoi(std::getenv("VELMORA_TEST_DB_PORT")) + 37;
    Run("start", " " + std::to_string(port_) + " demo");
  }
  ~Database() {
    Resume();
    Run("stop", "");
    std::filesystem::remove_all(dir_);
  }
  int Port() const { return port_; }
  void Stop() { Run("stop", ""); }
  void Restart() { Run("restart", " " + std::to_string(port_)); }
  // Freezes the server process: connections are accepted by the kernel and then never
  // answered, as with a hung server.
  void Freeze() { kill(Pid(), SIGSTOP); }
  void Resume() {
    if (int pid = Pid(); pid > 0) kill(pid, SIGCONT);
  }

 private:
  void Run(const std::string& command, const std::string& rest) {
    std::string line = std::string(VELMORA_SOURCE_DIR) + "/scripts/testdb " + command + " " + dir_ +
                       rest + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
  int Pid() const {
    std::ifstream in(dir_ + "/mysqld.pid");
    int pid = 0;
    in >> pid;
    return pid;
  }

  std::string dir_;
  int port_ = 0;
};

class Outage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!db::testing::HaveTestDatabase()) return;
    database_ = std::make_unique<Database>();
    orders::DbSettings& settings = orders::DatabaseSettings();
    settings.host = "127.0.0.1";
    settings.port = std::to_string(database_->Port());
    if (const char* pw = std::getenv("VELMORA_DB_PASSWORD")) settings.password = pw;
    settings.connectTimeout = "2";
    settings.readTimeout = "3";
    service_ = std::make_unique<pipeline::TRESTServicePooler>();
    service_->ServicePort = 0;
    service_->SetServerMethodClass(pipeline::ClassOf<orders::TDM>("TDM"));
    service_->SetPoolerCommands(pooler::PoolerCommandSet());
    service_->SetActive(true);
  }
  static void TearDownTestSuite() {
    if (database_) database_->Resume();
    if (service_) service_->SetActive(false);
    service_.reset();
    database_.reset();
    orders::DatabaseSettings() = {};
  }
  void SetUp() override { VELMORA_REQUIRE_DATABASE(); }

  // The client gives up after 20 s: a request held by the database fails the test.
  static RawResponse Event(const std::string& event, const std::string& body) {
    return Fetch(
        service_->BoundPort(),
        BuildRequest("POST", "/" + event, BasicHeader() + "Content-Type: text/plain\r\n", body));
  }
  static RawResponse Configuracao() {
    return Event("Configuracao", "Email=ana@loja.com.br\r\nSenha=1234\r\niMei=358240051111110");
  }
  static RawResponse NumPed() { return Event("GetNumPed", "numpedtab=77\r\ncodfunc=1"); }
  static RawResponse Estados() {
    return Fetch(service_->BoundPort(), BuildRequest("GET", "/getEstados", BasicHeader()));
  }
  static PoolerReply Select(const std::string& sql) {
    return Send(service_->BoundPort(),
                PoolerRequest("ExecuteCommandJSON").Text("SQL", sql).Flag("Execute", false));
  }
  // The replies of a database that answers.
  static void ExpectServed() {
    RawResponse event = Configuracao();
    EXPECT_EQ(event.status, 200);
    EXPECT_EQ(event.body, "{\"versao\":\"2.4.1\"}");
    EXPECT_EQ(NumPed().status, 200);
    PoolerReply r = Select("SELECT COUNT(*) FROM cadprod");
    EXPECT_EQ(r.raw.status, 200);
    EXPECT_FALSE(r.Error()) << r.Message();
  }
  // The replies of a database that does not answer: the event's error reply, the pooler's
  // error flag with the database's message, and events without a database as ever.
  static void ExpectRefused(const char* why) {
    SCOPED_TRACE(why);
    RawResponse event = Configuracao();
    EXPECT_EQ(event.status, 500);
    EXPECT_NE(event.body.find("connect"), std::string::npos) << event.body;
    // Not "no such order", which would make the app upload the header again.
    RawResponse number = NumPed();
    EXPECT_EQ(number.status, 500);
    EXPECT_NE(number.body.find("connect"), std::string::npos) << number.body;
    PoolerReply r = Select("SELECT COUNT(*) FROM cadprod");
    EXPECT_EQ(r.raw.status, 200);
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find("onnect"), std::string::npos) << r.Message();
    EXPECT_EQ(Estados().status, 200);
  }

  static std::unique_ptr<Database> database_;
  static std::unique_ptr<pipeline::TRESTServicePooler> service_;
};

std::unique_ptr<Database> Outage::database_;
std::unique_ptr<pipeline::TRESTServicePooler> Outage::service_;

TEST_F(Outage, TheServiceServesAgainOnceTheDatabaseIsBack) {
  ExpectServed();

  database_->Stop();
  ExpectRefused("stopped");
  database_->Restart();
  ExpectServed();

  // A hung server: without the connect time-out the handshake would wait for ever.
  database_->Freeze();
  ExpectRefused("frozen");
  database_->Resume();
  ExpectServed();
}

// A statement the database takes longer to answer than the read time-out (3 s here) ends
// the request with the error flag; the service goes on.
TEST_F(Outage, AStatementLongerThanTheReadTimeOutFails) {
  PoolerReply r = Select("SELECT SLEEP(10) AS dormiu");
  EXPECT_EQ(r.raw.status, 200);
  EXPECT_TRUE(r.Error());
  EXPECT_NE(r.Message().find("Lost connection"), std::string::npos) << r.Message();
  ExpectServed();
}

}  // namespace
}  // namespace velmora::testing
