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
  struct Case {
    const char* typed;
    const char* stored;  // what the field and the file hold after writing
    int servicePort;     // after the next reading
  } cases[] = {{"80a2", "8082", 8082},
               {"9090", "9090", 9090},
               {" 9091", " 9091", 9091},
               {"", "8082", 8082},
               {"65535", "65535", 65535}};
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  for (const Case& c : cases) {
    fields = {"127.0.0.1", c.typed, "beleza"};
    config.GravarConfiguracoes(fields);
    EXPECT_EQ(fields.edtPorta, c.stored) << c.typed;
    EXPECT_EQ(settings.ReadIni().ReadString("Banco", "Porta", "?"),
              text::Trim(c.stored))
        << c.typed;  // the file keeps no blanks around values
    config.LerConfiguracoes(fields);
    EXPECT_EQ(service.ServicePort, c.servicePort) << c.typed;
  }
}

// A whole number that is no port is refused with its text: the service would serve on
// another port than the field shows. Nothing is written and the service keeps running.
TEST_F(Configuration, APortOutsideItsRangeIsRefused) {
  env.WriteTestIni("127.0.0.1", "9094");
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  config.LerConfiguracoes(fields);
  service.ServicePort = 0;
  service.SetActive(true);
  for (const char* typed : {"0", "70000", "-1", "65536"}) {
    fields = {"127.0.0.1", typed, "beleza"};
    try {
      config.GravarConfiguracoes(fields);
      ADD_FAILURE() << typed << " was accepted";
    } catch (const velmora::Error& e) {
      EXPECT_EQ(e.what(),
                "A porta " + std::string(typed) + " não é válida: use um número de 1 a 65535.");
    }
    EXPECT_EQ(settings.ReadIni().ReadString("Banco", "Porta", "?"), "9094") << typed;
    EXPECT_TRUE(service.Active()) << typed;
  }
}

// A field that the environment sets is never written: the file keeps the operator's value
// of that key, and the others are written as usual.
TEST_F(Configuration, EnvironmentValuesStayOutOfTheFile) {
  struct Case {
    const char* variable;
    const char* value;
    const char* file;  // after the writing
  } cases[] = {
      {"VELMORA_DB_HOST", "127.0.0.1", "[Banco]\nEndereco=localhost\nPorta=9095\nNome=beleza\n"},
      {"VELMORA_PORT", "0", "[Banco]\nEndereco=127.0.0.1\nPorta=9000\nNome=beleza\n"},
      {"VELMORA_DB_NAME", "beleza", "[Banco]\nEndereco=127.0.0.1\nPorta=9095\nNome=minha\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    WriteFile(env.IniPath(), "[Banco]\nEndereco=localhost\nPorta=9000\nNome=minha\n");
    env.vars[c.variable] = c.value;
    Settings settings = env.Make();
    WindowConfiguration config(settings, service, conn);
    config.LerConfiguracoes(fields);
    EXPECT_EQ(c.variable == std::string("VELMORA_DB_HOST") ? fields.edtBanco
              : c.variable == std::string("VELMORA_PORT")  ? fields.edtPorta
                                                           : fields.edtNomeBanco,
              c.value);
    // What the operator could still type into the other fields.
    if (c.variable != std::string("VELMORA_DB_HOST")) fields.edtBanco = "127.0.0.1";
    if (c.variable != std::string("VELMORA_PORT")) fields.edtPorta = "9095";
    if (c.variable != std::string("VELMORA_DB_NAME")) fields.edtNomeBanco = "beleza";
    config.GravarConfiguracoes(fields);
    EXPECT_EQ(ReadFile(env.IniPath()), c.file);
    env.vars.erase(c.variable);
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
  env.vars["VELMORA_DB_PASSWORD"] = "refused";
  env.vars["VELMORA_DB_PASSWORD_FALLBACK"] = TestSettings::Password();
  env.WriteTestIni("127.0.0.1", "8082");  // a port the writing accepts
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);

  EXPECT_TRUE(config.LerConfiguracoes(fields));
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(conn.Params, (Lines{"Server=127.0.0.1", "Database=beleza", "User_name=root",
                                "Password=" + TestSettings::Password(), "Port=" + DbPort()}));

  EXPECT_THROW(config.GravarConfiguracoes(fields), velmora::Error);
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(conn.Params, (Lines{"DriverID=MySQL", "Server=127.0.0.1", "Database=beleza",
                                "User_name=root", "Password=refused", "Port=" + DbPort()}));
}

TEST_F(Configuration, AServerThatDoesNotAnswer) {
  env.vars["VELMORA_DB_PORT"] = "1";
  env.WriteTestIni("127.0.0.1", "8082");  // a port the writing accepts
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  EXPECT_FALSE(config.LerConfiguracoes(fields));
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(conn.Params.at(3), "Password=5830146");  // the second attempt's
  EXPECT_THROW(config.GravarConfiguracoes(fields), velmora::Error);
}

// Without a configured database port the writing leaves the port to the client, as the
// reading names 3306.
TEST_F(Configuration, WithoutADatabasePortOnlyTheReadingNamesOne) {
  env.vars.erase("VELMORA_DB_PORT");
  env.WriteTestIni("127.0.0.1", "8082");  // a port the writing accepts
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  config.LerConfiguracoes(fields);
  EXPECT_EQ(conn.Params.back(), "Port=3306");
  try {
    config.GravarConfiguracoes(fields);
  } catch (const velmora::Error&) {
  }
  EXPECT_EQ(conn.Params, (Lines{"DriverID=MySQL", "Server=127.0.0.1", "Database=beleza",
                                "User_name=root", "Password=" + TestSettings::Password()}));
}

TEST_F(Configuration, WritingStopsTheService) {
  env.vars["VELMORA_PORT"] = "0";  // a free port: the environment's port is not checked
  env.WriteTestIni();
  Settings settings = env.Make();
  WindowConfiguration config(settings, service, conn);
  config.LerConfiguracoes(fields);
  service.SetActive(true);
  config.GravarConfiguracoes(fields);
  EXPECT_FALSE(service.Active());
  service.SetActive(true);
  config.LerConfiguracoes(fields);
  EXPECT_FALSE(service.Active());
}

}  // namespace
}  // namespace velmora::app
