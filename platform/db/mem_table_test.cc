// The binary storage of TMemTable.
#include "platform/db/mem_table.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace velmora::db {
namespace {

TEST(MemTable, BinaryStorageRoundTrip) {
  TMemTable t;
  FieldDef code{"PED_COD", FieldType::ftInteger};
  code.InKey = true;
  FieldDef notes{"PED_NOTAS", FieldType::ftWideString, 200};
  notes.Required = true;
  t.SetFields({code,
               {"TOTAL", FieldType::ftFloat},
               notes,
               {"DT", FieldType::ftDateTime},
               {"ATIVO", FieldType::ftBoolean},
               {"FOTO", FieldType::ftBlob},
               {"BIG", FieldType::ftLargeint}});
  // The last value is 2^64-1, above the signed 64-bit range, so the IsLargeUnsigned comparison
  // below checks that the storage keeps that distinction.
  t.AppendRow({Variant(7), Variant(1.5), Variant("x"), Variant::DateTime(44778), Variant(false),
               Variant::Bytes("\x01"), Variant::UInt64(18446744073709551615u)});
  // Three values for seven fields: the comparison loop still reads all seven cells of this row, so
  // the cells left out must come back with the same type and text.
  t.AppendRow({Variant::Null(), Variant::Null(), Variant("only the third")});
  MemoryStream s;
  t.SaveToBinary(s);
  s.SetPosition(0);
  TMemTable back;
  back.LoadFromBinary(s);
  ASSERT_EQ(back.RecordCount(), 2u);
  EXPECT_EQ(back.Fields()[2].Size, 200);
  EXPECT_TRUE(back.Fields()[0].InKey);
  EXPECT_TRUE(back.Fields()[2].Required);
  for (size_t f = 0; f < t.FieldCount(); ++f) {
    for (size_t r = 0; r < 2; ++r) {
      EXPECT_EQ(back.Value(r, f).ToString(), t.Value(r, f).ToString()) << f << "," << r;
      EXPECT_EQ(back.Value(r, f).type(), t.Value(r, f).type()) << f << "," << r;
      EXPECT_EQ(back.Value(r, f).IsLargeUnsigned(), t.Value(r, f).IsLargeUnsigned()) << f;
    }
  }
  std::string bytes = s.Bytes();
  // Each proper prefix, from no bytes to one byte short, must be refused and leave the table
  // closed. The full length is left out because it is the valid storage loaded above.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    MemoryStream part(bytes.substr(0, cut));
    TMemTable broken;
    EXPECT_THROW(broken.LoadFromBinary(part), Error) << cut;
    EXPECT_FALSE(broken.Active());
  }
}

}  // namespace
}  // namespace velmora::db
