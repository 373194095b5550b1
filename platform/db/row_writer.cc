/*
 * Turns in-memory changes to a query's row into single INSERT, UPDATE or DELETE statements and
 * then mirrors the result in the query's own rows. Append or Edit fills the row buffer, SetValue
 * marks the columns to write, and Post sends them, reads the row back by key and stores it through
 * PutRow. Delete needs no prior Edit and works on the query's current row. Statements run on the
 * query's own connection, and the key columns chosen at construction decide which row they touch.
 */
#include "platform/db/row_writer.h"

#include <utility>

#include "platform/db/table.h"
#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::db {

RowWriter::RowWriter(TDBQuery& rows, std::string tableName, std::vector<std::string> fallbackKeys)
    : rows_(rows), tableName_(std::move(tableName)) {
  const std::vector<FieldDef>& fields = rows_.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].InKey) keys_.push_back(i);
    generated_.push_back(fields[i].AutoInc);
  }
  // Fallback names the result lacks are skipped, so keys_ may stay empty. Inserts then still work,
  // but without a read back, while Delete and an update with assigned columns throw.
  if (keys_.empty()) {
    for (const std::string& name : fallbackKeys) {
      int i = rows_.FindField(name);
      if (i >= 0) keys_.push_back(static_cast<size_t>(i));
    }
  }
}

void RowWriter::SetGenerated(size_t field) { generated_.at(field) = true; }

void RowWriter::Append() {
  state_ = State::kInsert;
  values_.assign(rows_.FieldCount(), Variant::Null());
  assigned_.assign(rows_.FieldCount(), false);
}

void RowWriter::Edit() {
  if (rows_.Eof()) throw Error("No row to edit");
  state_ = State::kEdit;
  values_.clear();
  for (size_t f = 0; f < rows_.FieldCount(); ++f) values_.push_back(rows_.FieldValue(f));
  assigned_.assign(rows_.FieldCount(), false);
  oldKey_.clear();
  // Copied before SetValue can change a key column: changing key 5 to 7 updates the row WHERE the
  // key is 5, then reads it back by 7.
  for (size_t k : keys_) oldKey_.push_back(values_[k]);
}

void RowWriter::SetValue(size_t field, Variant value) {
  values_.at(field) = std::move(value);
  assigned_.at(field) = true;
}

// With no key columns this returns an empty string, and a statement would reach every row, so
// callers rule out an empty keys_ first.
std::string RowWriter::KeyCondition() const {
  std::string where;
  for (size_t i = 0; i < keys_.size(); ++i) {
    where += i == 0 ? " WHERE " : " AND ";
    where += QuoteIdentifier(rows_.Fields()[keys_[i]].Name) + " = :k" + std::to_string(i);
  }
  return where;
}

void RowWriter::BindKey(TDBQuery& statement, const std::vector<Variant>& key) const {
  for (size_t i = 0; i < key.size(); ++i)
    statement.ParamByName("k" + std::to_string(i)).Value = key[i];
}

void RowWriter::Post() {
  if (!Editing()) throw Error("The row is not being edited");
  std::string columns, values, assignments;
  std::vector<size_t> written;
  for (size_t f = 0; f < values_.size(); ++f) {
    if (!assigned_[f]) continue;
    const std::string column = QuoteIdentifier(rows_.Fields()[f].Name);
    // Numbered by position in the written list, not by field: assigning fields 0 and 2 gives :v0
    // and :v1, with written holding {0, 2} for the binding below.
    const std::string param = ":v" + std::to_string(written.size());
    if (!written.empty()) columns += ", ", values += ", ", assignments += ", ";
    columns += column;
    values += param;
    assignments += column + " = " + param;
    written.push_back(f);
  }
  TDBQuery statement(rows_.Connection);
  const bool insert = state_ == State::kInsert;
  // An insert with nothing assigned still runs, with empty column and value lists. An edit with
  // nothing assigned sends no statement but still refreshes the row.
  if (insert) {
    statement.SetSQL("INSERT INTO " + tableName_ + " (" + columns + ") VALUES (" + values + ")");
  } else if (!written.empty()) {
    if (keys_.empty()) throw Error("The table " + tableName_ + " has no key to write the row by");
    statement.SetSQL("UPDATE " + tableName_ + " SET " + assignments + KeyCondition());
    BindKey(statement, oldKey_);
  }
  for (size_t i = 0; i < written.size(); ++i) {
    statement.ParamByName("v" + std::to_string(i)).Value = values_[written[i]];
  }
  if (insert || !written.empty()) statement.ExecSQL();

  std::vector<Variant> key;
  std::vector<Variant> stored = values_;
  if (KeyValues(statement, key)) {
    // A generated key is known now even when the row cannot be read back.
    for (size_t i = 0; i < keys_.size(); ++i) stored[keys_[i]] = key[i];
    std::vector<Variant> readBack = ReadBack(key);
    if (!readBack.empty()) stored = std::move(readBack);
  }
  PutRow(insert ? rows_.RecordCount() : rows_.RecNo(), std::move(stored));
  // Reached only when nothing above threw, so a failed statement leaves the buffer and the
  // assigned marks ready for another Post.
  state_ = State::kBrowse;
}

bool RowWriter::KeyValues(const TDBQuery& statement, std::vector<Variant>& key) const {
  if (keys_.empty()) return false;
  for (size_t k : keys_) {
    const Variant& value = values_[k];
    // An inserted row's generated column takes the insert id when it was left unassigned or holds
    // an empty value. An id of zero means no key, and Post then keeps the posted values.
    if (!value.IsEmpty() && !(state_ == State::kInsert && generated_[k] && !assigned_[k])) {
      key.push_back(value);
    } else if (state_ == State::kInsert && generated_[k] && statement.LastInsertId() != 0) {
      key.push_back(Variant::UInt64(statement.LastInsertId()));
    } else {
      return false;
    }
  }
  return true;
}

std::vector<Variant> RowWriter::ReadBack(const std::vector<Variant>& key) const {
  std::string columns;
  for (size_t f = 0; f < rows_.FieldCount(); ++f) {
    if (f > 0) columns += ", ";
    columns += QuoteIdentifier(rows_.Fields()[f].Name);
  }
  TDBQuery stored(rows_.Connection);
  stored.FormatOptions = rows_.FormatOptions;
  stored.SetSQL("SELECT " + columns + " FROM " + tableName_ + KeyCondition());
  BindKey(stored, key);
  stored.Open();
  // Fallback keys need not be unique, so no match or several give an empty result, which Post
  // takes as not readable.
  if (stored.RecordCount() != 1) return {};
  std::vector<Variant> row;
  for (size_t f = 0; f < stored.FieldCount(); ++f) row.push_back(stored.FieldValue(f));
  return row;
}

void RowWriter::Delete() {
  if (rows_.Eof()) throw Error("No row to delete");
  if (keys_.empty()) throw Error("The table " + tableName_ + " has no key to delete the row by");
  std::vector<Variant> key;
  // Taken from the query's row rather than values_, which may hold another row's unposted edit.
  for (size_t k : keys_) key.push_back(rows_.FieldValue(k));
  TDBQuery statement(rows_.Connection);
  statement.SetSQL("DELETE FROM " + tableName_ + KeyCondition());
  BindKey(statement, key);
  statement.ExecSQL();
  PutRow(rows_.RecNo(), {});
  state_ = State::kBrowse;
}

void RowWriter::PutRow(size_t row, std::vector<Variant> values) {
  // An empty `values` removes the row. The last row is rewritten in place; any other means
  // rebuilding the rows, which a written table's handful of rows makes cheap.
  DataRows& rows = rows_.MutableRows();
  const size_t count = rows.size();
  if (row == count) {
    rows.push_back(std::move(values));
  } else if (row + 1 == count && !values.empty()) {
    rows.ClearLastRow();
    for (size_t f = 0; f < values.size(); ++f) rows.AddValue(f, std::move(values[f]));
  } else {
    DataRows rebuilt;
    for (size_t r = 0; r < count; ++r) {
      if (r == row) {
        if (!values.empty()) rebuilt.push_back(std::move(values));
        continue;
      }
      std::vector<Variant> copy;
      for (size_t f = 0; f < rows_.FieldCount(); ++f) copy.push_back(rows.Get(r, f));
      rebuilt.push_back(std::move(copy));
    }
    rows = std::move(rebuilt);
  }
  // Keeps the cursor on a row after a removal: deleting row 2 of 3 leaves two rows, and min(2, 1)
  // selects row 1. With no rows left it is 0.
  rows_.SetRecNo(std::min(row, rows.size() == 0 ? 0 : rows.size() - 1));
}

}  // namespace velmora::db
