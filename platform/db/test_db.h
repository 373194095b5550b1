// Connection settings of the throwaway test database that scripts/test starts
// (VELMORA_TEST_DB_PORT, VELMORA_DB_PASSWORD); tests that need it skip without it. Also the
// rows of a query as texts, the form tests compare them in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/dataset.h"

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

// Runs one statement on a connection of its own to the test database.
inline void ExecSQL(const std::string& sql) {
  TDBConnection c;
  Configure(c);
  c.ExecSQL(sql);
}

// Every row of an open dataset, each value as its text.
inline std::vector<std::vector<std::string>> RowTexts(DataSet& rows) {
  std::vector<std::vector<std::string>> out;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    std::vector<std::string> row;
    for (size_t f = 0; f < rows.FieldCount(); ++f) row.push_back(rows.FieldValue(f).ToString());
    out.push_back(std::move(row));
  }
  return out;
}

#define VELMORA_REQUIRE_DATABASE()                                                        \
  do {                                                                                    \
    if (!::velmora::db::testing::HaveTestDatabase()) {                                    \
      GTEST_SKIP() << "no test database (scripts/test starts one: VELMORA_TEST_DB_PORT)"; \
    }                                                                                     \
  } while (0)

}  // namespace velmora::db::testing
