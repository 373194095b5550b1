#include "platform/db/dataset.h"

#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::db {

int DataSet::FindField(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (text::EqualsIgnoreCase(fields_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

int DataSet::FieldIndex(std::string_view name) const {
  int i = FindField(name);
  if (i < 0) throw Error("Field '" + std::string(name) + "' not found");
  return i;
}

const Variant& DataSet::FieldValue(size_t field) const {
  static const Variant kNull = Variant::Null();
  if (row_ >= rows_.size() || field >= fields_.size()) return kNull;
  return rows_[row_][field];
}

void DataSet::SetFields(std::vector<FieldDef> fields) {
  fields_ = std::move(fields);
  rows_.clear();
  row_ = 0;
  active_ = true;
}

void DataSet::AppendRow(std::vector<Variant> row) {
  row.resize(fields_.size(), Variant::Null());
  rows_.push_back(std::move(row));
}

void DataSet::Close() {
  fields_.clear();
  rows_.clear();
  row_ = 0;
  active_ = false;
}

}  // namespace velmora::db
