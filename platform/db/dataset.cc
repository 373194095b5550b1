/*
 * Keeps rows sparsely in three arrays: starts_ holds the index of each row's first value, while
 * fieldOf_ and values_ run in step with one entry per kept value. A row ends where the next one
 * starts, so only the last row can grow. DataSet checks row and field bounds before reading
 * through DataRows::Get. SetFields comes before AppendRow, which cuts each row to the field count
 * then in force.
 */
#include "platform/db/dataset.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::db {
namespace {

// Reads return references, so a null result needs an object that outlives the call.
const Variant& NullValue() {
  static const Variant kNull = Variant::Null();
  return kNull;
}

}  // namespace

void DataRows::clear() {
  starts_.clear();
  fieldOf_.clear();
  values_.clear();
}

void DataRows::push_back(std::vector<Variant> row) {
  AddRow();
  for (size_t i = 0; i < row.size(); ++i) AddValue(i, std::move(row[i]));
}

void DataRows::AddValue(size_t field, Variant&& value) {
  if (value.IsNull()) return;
  fieldOf_.push_back(static_cast<uint32_t>(field));
  values_.push_back(std::move(value));
}

// starts_ keeps its entry, so values added next still belong to this row.
void DataRows::ClearLastRow() {
  size_t begin = starts_[starts_.size() - 1];
  fieldOf_.Truncate(begin);
  values_.Truncate(begin);
}

const Variant& DataRows::Get(size_t row, size_t field) const {
  size_t begin = starts_[row];
  size_t end = row + 1 < starts_.size() ? starts_[row + 1] : values_.size();
  // Fields ascend within a row, so a field's value sits at most `field` places in: exactly
  // there when the row holds every field before it, which is the common case.
  size_t last = std::min(end, begin + field + 1);
  // An empty row has no entry at last - 1 to compare; that index would fall outside the row.
  if (last == begin) return NullValue();
  // A row starting at 10 with fields 1, 3 and 5: for field 3, last is 13 and entry 12 holds field
  // 5, so the search below finds entry 11.
  if (fieldOf_[last - 1] == field) return values_[last - 1];
  // Otherwise the first of [begin, last) whose field is not below `field`.
  size_t low = begin, high = last;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (fieldOf_[mid] < field) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < last && fieldOf_[low] == field ? values_[low] : NullValue();
}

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

const Variant& DataSet::FieldValue(size_t field) const { return Value(row_, field); }

const Variant& DataSet::Value(size_t row, size_t field) const {
  if (row >= rows_.size() || field >= fields_.size()) return NullValue();
  return rows_.Get(row, field);
}

void DataSet::SetFields(std::vector<FieldDef> fields) {
  fields_ = std::move(fields);
  rows_.clear();
  row_ = 0;
  active_ = true;
}

void DataSet::AppendRow(std::vector<Variant> row) {
  if (row.size() > fields_.size()) row.resize(fields_.size());
  rows_.push_back(std::move(row));
}

void DataSet::Close() {
  fields_.clear();
  rows_.clear();
  row_ = 0;
  active_ = false;
}

}  // namespace velmora::db
