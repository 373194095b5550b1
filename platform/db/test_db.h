// Connection settings of the throwaway test database that scripts/test starts
// (VELMORA_TEST_DB_PORT, VELMORA_DB_PASSWORD); tests that need it skip without it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/db/connection.h"

namespace velmora::db::testing {

inline bool HaveTestDatabase() { return std::getenv("VELMORA_TEST_DB_PORT") != nullptr; }

inline void Configure(TDBConnection& c, const std::string& database = "beleza") {
  const char* port = std::getenv("VELMORA_TEST_DB_PORT");
  const char* password = std::getenv("VELMORA_DB_PASSWORD");
  c.Params = {"Database=" + database,
              "User_Name=root",
              std::string("Password=") + (password ? password : "5830146qe"),
              "Server=127.0.0.1",
              std::string("Port=") + (port ? port : "3306"),
              "DriverID=MySQL"};
}

#define VELMORA_REQUIRE_DATABASE()                                                        \
  do {                                                                                    \
    if (!::velmora::db::testing::HaveTestDatabase()) {                                    \
      GTEST_SKIP() << "no test database (scripts/test starts one: VELMORA_TEST_DB_PORT)"; \
    }                                                                                     \
  } while (0)

}  // namespace velmora::db::testing
