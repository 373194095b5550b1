// RowWriter: makes the rows of an open query over one table's columns updatable. A row is
// appended or edited in memory, then posted as one INSERT or UPDATE of the columns it
// assigned (values bound, never in the text), and read back from the table so that the
// query's row holds what the database stored: defaults, and the key an auto-increment
// column generated (taken from the insert id on the same connection). Used by one request
// thread, like its query.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/db/query.h"

namespace velmora::db {

class RowWriter {
 public:
  // REQUIRES: `rows` is open on a select of columns of `tableName` and outlives the writer.
  // A row is found again by the columns the result marks as key or, when it marks none, by
  // the columns named in `fallbackKeys`.
  RowWriter(TDBQuery& rows, std::string tableName, std::vector<std::string> fallbackKeys = {});

  // The database fills the column when a new row leaves it unassigned.
  void SetGenerated(size_t field);

  // A new row with every column unassigned (an insert writes only the assigned ones).
  void Append();
  // The current row. REQUIRES: !rows.Eof().
  void Edit();
  bool Editing() const { return state_ != State::kBrowse; }

  // The row being written. REQUIRES: Editing().
  const Variant& Value(size_t field) const { return values_.at(field); }
  void SetValue(size_t field, Variant value);

  // Writes the row and reads it back; the query's current row holds it then. Raises the
  // database's failure (the row stays in edit then). REQUIRES: Editing().
  void Post();
  // Deletes the current row from the table and from the query. REQUIRES: !rows.Eof().
  void Delete();

 private:
  enum class State { kBrowse, kInsert, kEdit };

  // The key columns' values that find the written row again; false when one is missing.
  bool KeyValues(const TDBQuery& statement, std::vector<Variant>& key) const;
  // The condition " WHERE `k` = :k0 AND ..." on the key columns, bound from `key`.
  std::string KeyCondition() const;
  void BindKey(TDBQuery& statement, const std::vector<Variant>& key) const;
  // The row as the table holds it now, or the values posted when it cannot be read.
  std::vector<Variant> ReadBack(const std::vector<Variant>& key) const;
  // The query's row `row` becomes `values` (appended when row == RecordCount()).
  void PutRow(size_t row, std::vector<Variant> values);

  // Constant after construction.
  TDBQuery& rows_;
  std::string tableName_;
  std::vector<size_t> keys_;

  std::vector<bool> generated_;
  State state_ = State::kBrowse;
  std::vector<Variant> values_;  // the row being written
  std::vector<bool> assigned_;
  std::vector<Variant> oldKey_;  // an edited row's key before the edit
};

}  // namespace velmora::db
