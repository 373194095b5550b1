// DBTable: a whole table opened by name, with an optional filter (an SQL condition given
// by the program, never by a client). The name is quoted as an identifier.
#pragma once

#include <string>

#include "platform/db/query.h"

namespace velmora::db {

class DBTable : public TDBQuery {
 public:
  explicit DBTable(TDBConnection* connection = nullptr) : TDBQuery(connection) {}

  std::string TableName;
  std::string Filter;  // empty: every row

  // Fetches the rows; the filter may use ":name" parameters set through ParamByName after
  // Prepare().
  void Prepare();
  void OpenTable();
};

// A name as a quoted identifier: `name`, with backquotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace velmora::db
