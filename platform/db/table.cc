/*
 * Builds a table's SELECT from its name and optional filter, quoting schema and table separately,
 * and sets it before the query opens.
 */
#include "platform/db/table.h"

namespace velmora::db {

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    // Doubling keeps a backtick inside the name: a`b becomes `a``b`.
    if (c == '`') out += '`';
  }
  return out + "`";
}

QualifiedName SplitTableName(std::string_view name) {
  const size_t dot = name.find('.');
  // A leading dot names no schema: the whole is one table's name.
  if (dot == std::string_view::npos || dot == 0) return {{}, std::string(name)};
  // Only the first dot splits: "a.b.c" gives schema "a" and table "b.c".
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string QuoteTableName(std::string_view name) {
  QualifiedName parts = SplitTableName(name);
  if (parts.schema.empty()) return QuoteIdentifier(parts.table);
  return QuoteIdentifier(parts.schema) + "." + QuoteIdentifier(parts.table);
}

void DBTable::Prepare() {
  std::string sql = "SELECT * FROM " + QuoteTableName(TableName);
  // Filter is spliced in as raw SQL, so it holds a condition without the WHERE.
  if (!Filter.empty()) sql += " WHERE " + Filter;
  if (sql != SQL()) SetSQL(sql);
}

void DBTable::OpenTable() {
  Prepare();
  Open();
}

}  // namespace velmora::db
