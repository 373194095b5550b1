// Datasets: a list of field definitions and rows of values held in memory, with a cursor.
// Query results, tables and uploaded documents all arrive as one. A dataset belongs to one
// request thread; no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

  // The value of a field in the current row (null past the end).
  const Variant& FieldValue(size_t field) const;
  const Variant& FieldByName(std::string_view name) const { return FieldValue(FieldIndex(name)); }
  const Variant& Value(size_t row, size_t field) const { return rows_[row][field]; }

  // Building.
  void SetFields(std::vector<FieldDef> fields);
  void AppendRow(std::vector<Variant> row);
  std::vector<std::vector<Variant>>& MutableRows() { return rows_; }
  void Close();  // no fields, no rows

 protected:
  std::vector<FieldDef> fields_;
  std::vector<std::vector<Variant>> rows_;
  size_t row_ = 0;
  bool active_ = false;
};

}  // namespace velmora::db
