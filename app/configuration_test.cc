// LerConfiguracoes and GravarConfiguracoes on the test database: the file, the port check,
// the connection parameters in their order, the fallback password and a server that does
// not answer.
#include "app/configuration.h"

#include <gtest/gtest.h>

#include "app/test_env.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::app {
namespace {

using testing::ReadFile;
using testing::TestSettings;
using testing::WriteFile;
using Lines = std::vector<std::string>;

// Gives each test its own settings, service, connection and fields. orders::DatabaseSettings() is
// the exception: it outlives the fixture and LerConfiguracoes overwrites it, so it has to be
// restored after each test.
class Configuration : public ::testing::Test {
 protected:
  void SetUp() override { VELMORA_REQUIRE_DATABASE(); }
  void TearDown() override { orders::DatabaseSettings() = saved_; }

  std::string DbPort() { return env.vars["VELMORA_DB_PORT"]; }

  TestSettings env;
  pipeline::TRESTServicePooler service;
  db::TDBConnection conn;
  ConfigFields fields;
  // Copied while the fixture is built, before a test body can change the shared settings.
  const orders::DbSettings saved_ = orders::DatabaseSettings();
};

TEST_F(Configuration, ReadingWithoutAFileGivesTheDefaultsAndTheFirstStartWritesThem) {
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  // Differs from the expected 8082, so the check below shows that the reading set the port.
  service.ServicePort = 1;
  config.LerConfiguracoes(fields);
  EXPECT_EQ(fields.edtBanco, "localhost");
  EXPECT_EQ(fields.edtPorta, "8082");
  EXPECT_EQ(fields.edtNomeBanco, "beleza");
  EXPECT_EQ(service.ServicePort, 8082);
  // The whole list is compared, so the order of the lines counts as much as their text. There is
  // no DriverID line because the reading names the driver through DriverName instead.
  EXPECT_EQ(conn.Params, (Lines{"Server=localhost", "Database=beleza", "User_name=root",
                                "Password=" + env.Password(), "Port=" + DbPort()}));
  EXPECT_FALSE(std::filesystem::exists(env.IniPath()));  // reading writes nothing

  // Only the host changes; port and name are still the defaults that the reading put into the
  // fields, which is how they get into the file.
  fields.edtBanco = "127.0.0.1";
  config.GravarConfiguracoes(fields);
  EXPECT_EQ(ReadFile(env.IniPath()), "[Banco]\nEndereco=127.0.0.1\nPorta=8082\nNome=beleza\n");
  EXPECT_TRUE(conn.Connected());
}

TEST_F(Configuration, ThePortCheckAndTheStoredPortReachTheService) {
  // Each row is written and then read back. "80a2" and the empty text fail the number check and
  // are stored as "8082". "70000" passes it and is stored unchanged, yet the service gets 8082. "
  // 9091" keeps its blank in the field and loses it in the file.
  struct Case {
    const char* typed;
    const char* stored;  // what the field and the file hold after writing
    int servicePort;     // after the next reading
  } cases[] = {{"80a2", "8082", 8082},
               {"9090", "9090", 9090},
               {" 9091", " 9091", 9091},
               {"", "8082", 8082},
               {"70000", "70000", 8082}};
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  for (const Case& c : cases) {
    // Filled anew for each row, since both calls below may change the fields.
    fields = {"127.0.0.1", c.typed, "beleza"};
    config.GravarConfiguracoes(fields);
    EXPECT_EQ(fields.edtPorta, c.stored) << c.typed;
    // No row stores "?", so a missing key fails the check instead of passing as a default.
    EXPECT_EQ(settings.ReadIni().ReadString("Banco", "Porta", "?"),
              text::Trim(c.stored))
        << c.typed;  // the file keeps no blanks around values
    config.LerConfiguracoes(fields);
    EXPECT_EQ(service.ServicePort, c.servicePort) << c.typed;
  }
}

TEST_F(Configuration, ReadingTakesTheFileAndGivesRequestsItsHostAndDatabase) {
  env.WriteTestIni("127.0.0.1", "9093");
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  EXPECT_TRUE(config.LerConfiguracoes(fields));
  EXPECT_EQ(fields.edtBanco, "127.0.0.1");
  EXPECT_EQ(service.ServicePort, 9093);
  EXPECT_EQ(orders::DatabaseSettings().host, "127.0.0.1");
  EXPECT_EQ(orders::DatabaseSettings().database, "beleza");
  // The file's 9093 is the service's port; the database port comes from the environment, and the
  // two must stay apart.
  EXPECT_EQ(orders::DatabaseSettings().port, DbPort());
}

TEST_F(Configuration, WritingUsesTheFirstPasswordOnlyAndReadingFallsBack) {
  // The first password is wrong and the fallback is the working one, so a reading that connects
  // must have made the second attempt.
  env.vars["VELMORA_DB_PASSWORD"] = "refused";
  env.vars["VELMORA_DB_PASSWORD_FALLBACK"] = TestSettings::Password();
  env.WriteTestIni();
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);

  EXPECT_TRUE(config.LerConfiguracoes(fields));
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(conn.Params, (Lines{"Server=127.0.0.1", "Database=beleza", "User_name=root",
                                "Password=" + TestSettings::Password(), "Port=" + DbPort()}));

  // With the same settings the writing fails, because it has no second attempt. The parameters
  // checked below are still those of the refused one, now starting with the DriverID line that
  // only the writing sets.
  EXPECT_THROW(config.GravarConfiguracoes(fields), velmora::Error);
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(conn.Params, (Lines{"DriverID=MySQL", "Server=127.0.0.1", "Database=beleza",
                                "User_name=root", "Password=refused", "Port=" + DbPort()}));
}

TEST_F(Configuration, AServerThatDoesNotAnswer) {
  // The test counts on nothing listening on port 1, so both attempts of the reading fail.
  env.vars["VELMORA_DB_PORT"] = "1";
  env.WriteTestIni();
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  EXPECT_FALSE(config.LerConfiguracoes(fields));
  EXPECT_FALSE(conn.Connected());
  // Index 3 is the password line, after Server, Database and User_name.
  EXPECT_EQ(conn.Params.at(3), "Password=5830146");  // the second attempt's
  EXPECT_THROW(config.GravarConfiguracoes(fields), velmora::Error);
}

// Without a configured database port the writing leaves the port to the client, as the
// reading names 3306.
TEST_F(Configuration, WithoutADatabasePortOnlyTheReadingNamesOne) {
  // With the variable gone the setting is empty, which DatabasePort turns into 3306 and
  // GravarConfiguracoes turns into no port line.
  env.vars.erase("VELMORA_DB_PORT");
  env.WriteTestIni();
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  config.LerConfiguracoes(fields);
  EXPECT_EQ(conn.Params.back(), "Port=3306");
  // Whether this connects depends on a server at the client's default port. Either outcome will
  // do, since the parameters are complete before Open is called.
  try {
    config.GravarConfiguracoes(fields);
  } catch (const velmora::Error&) {
  }
  EXPECT_EQ(conn.Params, (Lines{"DriverID=MySQL", "Server=127.0.0.1", "Database=beleza",
                                "User_name=root", "Password=" + TestSettings::Password()}));
}

TEST_F(Configuration, WritingStopsTheService) {
  env.WriteTestIni();
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  config.LerConfiguracoes(fields);
  // Started first, so that the inactive state below can only come from the writing; the second
  // start does the same for the reading.
  service.SetActive(true);
  config.GravarConfiguracoes(fields);
  EXPECT_FALSE(service.Active());
  service.SetActive(true);
  config.LerConfiguracoes(fields);
  EXPECT_FALSE(service.Active());
}

}  // namespace
}  // namespace velmora::app
