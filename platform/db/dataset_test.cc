// The rows of a dataset: values read back where they were put, null wherever a row holds
// none, whichever way the rows were built.
#include "platform/db/dataset.h"

#include <gtest/gtest.h>

namespace velmora::db {
namespace {

constexpr size_t kFields = 7;

// Which fields each row holds, as bits; the value of a held field is row * 100 + field.
// Rows cover empty, full, only the first, only the last, gaps and runs.
constexpr unsigned kPatterns[] = {0b0000000, 0b1111111, 0b0000001, 0b1000000, 0b0101010,
                                  0b1010101, 0b0011100, 0b1100011, 0b0000000, 0b0110000};

bool Holds(size_t row, size_t field) { return kPatterns[row] >> field & 1; }

void ExpectPatterns(const DataSet& ds) {
  ASSERT_EQ(ds.RecordCount(), std::size(kPatterns));
  for (size_t r = 0; r < std::size(kPatterns); ++r) {
    for (size_t f = 0; f < kFields; ++f) {
      const Variant& v = ds.Value(r, f);
      if (Holds(r, f)) {
        EXPECT_EQ(v.ToInt64(), static_cast<int64_t>(r * 100 + f)) << r << "," << f;
      } else {
        EXPECT_TRUE(v.IsNull()) << r << "," << f;
      }
    }
  }
}

DataSet WithFields() {
  DataSet ds;
  std::vector<FieldDef> defs(kFields);
  for (size_t f = 0; f < kFields; ++f) defs[f].Name = "F" + std::to_string(f);
  ds.SetFields(std::move(defs));
  return ds;
}

TEST(DataRows, WholeRowsKeepTheirValuesAndReadNullsWhereTheyHoldNone) {
  DataSet ds = WithFields();
  for (size_t r = 0; r < std::size(kPatterns); ++r) {
    std::vector<Variant> row(kFields, Variant::Null());
    for (size_t f = 0; f < kFields; ++f) {
      if (Holds(r, f)) row[f] = Variant(static_cast<int64_t>(r * 100 + f));
    }
    ds.AppendRow(std::move(row));
  }
  ExpectPatterns(ds);
}

// The loader builds rows value by value and replaces one form of a row's values by another.
DataSet BuiltRows() {
  DataSet ds = WithFields();
  DataRows& rows = ds.MutableRows();
  for (size_t r = 0; r < std::size(kPatterns); ++r) {
    rows.AddRow();
    // A first form of the row that the second replaces.
    rows.AddValue(0, Variant("dropped"));
    rows.AddValue(kFields - 1, Variant("dropped"));
    rows.ClearLastRow();
    for (size_t f = 0; f < kFields; ++f) {
      if (Holds(r, f)) rows.AddValue(f, Variant(static_cast<int64_t>(r * 100 + f)));
    }
  }
  return ds;
}

TEST(DataRows, RowsBuiltValueByValue) { ExpectPatterns(BuiltRows()); }

TEST(DataRows, TheCursorAndOutOfRangeReads) {
  DataSet ds = BuiltRows();
  ds.SetRecNo(1);
  EXPECT_EQ(ds.FieldByName("f3").ToInt64(), 103);
  EXPECT_TRUE(ds.FieldValue(kFields).IsNull());
  EXPECT_TRUE(ds.Value(std::size(kPatterns), 0).IsNull());
  ds.SetRecNo(std::size(kPatterns));
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.FieldValue(0).IsNull());
}

}  // namespace
}  // namespace velmora::db
