/*
 * Builds and opens a SELECT over one named table, optionally filtered.
 */
#include "platform/db/table.h"

namespace velmora::db {

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

void DBTable::Prepare() {
  std::string sql = "SELECT * FROM " + QuoteIdentifier(TableName);
  if (!Filter.empty()) sql += " WHERE " + Filter;
  // OpenTable calls Prepare again, so unchanged text must not be set twice.
  if (sql != SQL()) SetSQL(sql);
}

void DBTable::OpenTable() {
  Prepare();
  Open();
}

}  // namespace velmora::db
