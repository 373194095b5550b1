// The order service end to end: the demo shop (sql/demo.sql) on the throwaway test database,
// and a real HTTP service answering with the order service's data module. ShopTest is the
// fixture of those tests: one service per test binary, the shop reloaded before every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/rest_service_pooler.h"
#include "tests/http_client.h"

namespace velmora::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

class Shop {
 public:
  // Points every data module at the test database and starts the service on a free port,
  // with the pooler's commands as the program has them.
  // REQUIRES: VELMORA_TEST_DB_PORT (see HaveShopDatabase).
  Shop();
  ~Shop();

  uint16_t Port() const { return service_.BoundPort(); }

  // The database logins from now on: the service's events as `user`, the pooler's commands as
  // `poolerUser` (empty: the service's login); the service is restarted in between, as the
  // program changes them only while it is stopped. The pooler's statement limit goes back to
  // its default.
  void UseLogins(const std::string& user, const std::string& password,
                 const std::string& poolerUser = {}, const std::string& poolerPassword = {});
  // The logins the shop starts with: root, and the pooler with it.
  void UseRoot();

  // Empties the shop's tables and loads the demo shop again; puts the clock back.
  void Reset();
  // Statements and queries on a connection of the test's own (values as texts, "" for null).
  void Exec(const std::string& sql);
  // Every statement of a script of the source tree (e.g. "sql/least_privilege.sql"), run as
  // Exec runs one.
  void RunScript(const std::string& path);
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  // The first value of the first row; "<no row>" when there is none.
  std::string Value(const std::string& sql);

  // One call of an event with the Basic credentials, its parameters as form fields
  // ("name=value" lines) of a POST body, or of the URL's query for other methods.
  RawResponse Call(const std::string& event, const Fields& fields = {},
                   const std::string& method = "POST");
  // The bytes of that call's request, for a test that sends them itself.
  std::string Request(const std::string& event, const Fields& fields = {},
                      const std::string& method = "POST") const;

 private:
  pipeline::TRESTServicePooler service_;
};

// Whether the test database is there (scripts/test starts it).
bool HaveShopDatabase();

// The output parameters of an envelope reply ({"PARAMS":[...], "RESULT":[...]}), by name in
// upper case, as texts; and its result text.
std::map<std::string, std::string> OutParams(const RawResponse& reply);
std::string ResultText(const RawResponse& reply);

class ShopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static Shop& shop() { return *shop_; }

 private:
  static std::unique_ptr<Shop> shop_;
};

}  // namespace velmora::testing
