// Datasets: a list of field definitions and rows of values held in memory, with a cursor.
// Query results, tables and uploaded documents all arrive as one. A dataset belongs to one
// request thread; no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/chunked_array.h"
#include "platform/db/field_types.h"
#include "platform/variant.h"

namespace velmora::db {

struct FieldDef {
  std::string Name;
  FieldType DataType = FieldType::ftUnknown;
  int Size = 0;       // characters of a text, bytes of a binary field
  int Precision = 0;  // total digits of a decimal field
  int Scale = 0;      // decimals of a decimal field
  bool InKey = false;
  bool Required = false;
  bool ReadOnly = false;
  bool AutoInc = false;
  bool Calculated = false;
  bool Lookup = false;
};

// The rows of a dataset. A row keeps only the values it holds; a field it holds none for
// reads as null. So a wide upload whose rows name few of its columns costs what the rows
// hold, not rows x columns. Values live in chunks that grow without copying what is there.
// The lower-case members are those of the vector of rows this stands in for.
class DataRows {
 public:
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  void clear();
  void reserve(size_t) {}  // chunks need no reservation
  // Appends a whole row; its nulls are not kept.
  void push_back(std::vector<Variant> row);

  // Building the last row value by value.
  void AddRow() { starts_.push_back(values_.size()); }
  // REQUIRES: a row, and `field` above every field the last row holds. A null is not kept.
  void AddValue(size_t field, Variant&& value);
  // Forgets the values of the last row; the row stays, empty. REQUIRES: a row.
  void ClearLastRow();

  // The value of a field in a row, null when the row holds none. REQUIRES: row < size().
  const Variant& Get(size_t row, size_t field) const;

 private:
  ChunkedArray<size_t> starts_;     // each row's first value
  ChunkedArray<uint32_t> fieldOf_;  // each value's field, ascending within a row
  ChunkedArray<Variant> values_;
};

class DataSet {
 public:
  DataSet() = default;
  virtual ~DataSet() = default;

  const std::vector<FieldDef>& Fields() const { return fields_; }
  size_t FieldCount() const { return fields_.size(); }
  // The index of a field by name, letter case ignored; -1 when absent.
  int FindField(std::string_view name) const;
  // REQUIRES: a field of that name; raises Error("Field 'x' not found") otherwise.
  int FieldIndex(std::string_view name) const;

  size_t RecordCount() const { return rows_.size(); }
  bool IsEmpty() const { return rows_.empty(); }
  bool Active() const { return active_; }

  // The cursor.
  void First() { row_ = 0; }
  void Next() {
    if (row_ < rows_.size()) ++row_;
  }
  bool Eof() const { return row_ >= rows_.size(); }
  size_t RecNo() const { return row_; }
  void SetRecNo(size_t row) { row_ = row; }

  // The value of a field in the current row; null past the end, and for a field the row
  // holds no value for.
  const Variant& FieldValue(size_t field) const;
  const Variant& FieldByName(std::string_view name) const { return FieldValue(FieldIndex(name)); }
  // The same for any row.
  const Variant& Value(size_t row, size_t field) const;

  // Building.
  void SetFields(std::vector<FieldDef> fields);
  // Values past the last field are dropped.
  void AppendRow(std::vector<Variant> row);
  DataRows& MutableRows() { return rows_; }
  virtual void Close();  // no fields, no rows

 protected:
  std::vector<FieldDef> fields_;
  DataRows rows_;
  size_t row_ = 0;
  bool active_ = false;
};

}  // namespace velmora::db
