// DBTable: a whole table opened by name, with an optional filter (an SQL condition given
// by the program, never by a client). The name, plain or "schema.table", is quoted as
// identifiers.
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

// A table's name as clients give it and GetTableNames lists it: "table", of the connection's
// database, or "schema.table", split at the first dot (GetTableNames qualifies a table of
// the connection's own database whose name holds a dot, so that every listed name reads
// back as the same table).
struct QualifiedName {
  std::string schema;  // empty: the connection's database
  std::string table;
};
QualifiedName SplitTableName(std::string_view name);
// The name as SQL: `table` or `schema`.`table`, each part quoted on its own.
std::string QuoteTableName(std::string_view name);

}  // namespace velmora::db
