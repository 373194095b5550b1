// The upload document loader and the binary storage of TMemTable.
#include "platform/db/mem_table.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace velmora::db {
namespace {

std::string Column(const char* name, const char* type, int size = 0) {
  return std::string("{\"class\": \"Column\", \"Name\": \"") + name + "\", \"SourceID\": 1, " +
         "\"DataType\": \"" + type +
         "\", \"Precision\": 0, \"Scale\": 0, \"Size\": " + std::to_string(size) +
         ", \"Searchable\": true, \"AllowNull\": true, \"OInWhere\": true, " +
         "\"OriginColName\": \"" + name + "\"}";
}

std::string Document(const std::string& rows, bool wrapper = true) {
  std::string manager =
      "\"Manager\": {\"UpdatesRegistry\": true, \"TableList\": [{\"class\": \"Table\", \"Name\": "
      "\"memPedido\", \"SourceName\": \"memPedido\", \"TabID\": 0, \"EnforceConstraints\": false, "
      "\"MinimumCapacity\": 50, \"ColumnList\": [" +
      Column("PED_COD", "Int32") + ", " + Column("TOTAL", "Double") + ", " +
      Column("PED_NOTAS", "WideString", 200) + ", " + Column("DT", "DateTime") + ", " +
      Column("ATIVO", "Boolean") + ", " + Column("FOTO", "Blob") +
      "], \"ConstraintList\": [], \"ViewList\": [], \"RowList\": [" + rows +
      "]}], \"RelationList\": [], \"UpdatesJournal\": {\"Changes\": []}}";
  return wrapper ? "\xEF\xBB\xBF{\"FDBS\": {\"Version\": 15, " + manager + "}}"
                 : "{" + manager + "}";
}

TEST(MemTable, LoadsTheUploadDocument) {
  TMemTable t;
  t.LoadFromJSONStorage(
      Document("{\"RowID\": 0, \"Original\": {\"PED_COD\": 7, \"TOTAL\": 123.45, \"PED_NOTAS\": "
               "\"Entregar \\u00e0 tarde \\\"port\\u00e3o\\\"\", \"DT\": \"20220805T143000\", "
               "\"ATIVO\": true, \"FOTO\": \"00FF10\"}}, "
               "{\"RowID\": 1, \"RowState\": \"Inserted\", \"Current\": {\"PED_COD\": 8, \"DT\": "
               "\"20220806\"}}"));
  ASSERT_EQ(t.RecordCount(), 2u);
  ASSERT_EQ(t.FieldCount(), 6u);
  EXPECT_EQ(t.Fields()[2].DataType, FieldType::ftWideString);
  EXPECT_EQ(t.Fields()[2].Size, 200);
  EXPECT_EQ(t.FieldByName("ped_cod").ToInt64(), 7);
  EXPECT_EQ(t.FieldByName("TOTAL").ToDouble(), 123.45);
  EXPECT_EQ(t.FieldByName("PED_NOTAS").ToString(), "Entregar \xC3\xA0 tarde \"port\xC3\xA3o\"");
  EXPECT_DOUBLE_EQ(t.FieldByName("DT").ToDateTime(), 44778 + 14.5 / 24);
  EXPECT_TRUE(t.FieldByName("ATIVO").ToBool());
  EXPECT_EQ(t.FieldByName("FOTO").ToBytes(), std::string("\x00\xFF\x10", 3));
  t.Next();
  EXPECT_EQ(t.FieldByName("PED_COD").ToInt64(), 8);
  EXPECT_TRUE(t.FieldByName("TOTAL").IsNull());  // a left-out value is null
  EXPECT_EQ(t.FieldByName("DT").ToDateTime(), 44779);
}

TEST(MemTable, AcceptedVariants) {
  TMemTable bare;
  bare.LoadFromJSONStorage(Document("", false));  // no FDBS wrapper, no rows
  EXPECT_EQ(bare.RecordCount(), 0u);
  EXPECT_EQ(bare.FieldCount(), 6u);
  std::string lower = Document("{\"RowID\": 0, \"Original\": {\"PED_COD\": 1}}");
  for (const char* name : {"\"RowList\"", "\"ColumnList\"", "\"Manager\""}) {
    std::string n(name);
    std::string l = n;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower.replace(lower.find(n), n.size(), l);
  }
  TMemTable t;
  t.LoadFromJSONStorage(lower);
  EXPECT_EQ(t.RecordCount(), 1u);
}

TEST(MemTable, MalformedDocumentsFailWithAFormatError) {
  std::string good = Document("{\"RowID\": 0, \"Original\": {\"PED_COD\": 1}}");
  std::string outOfOrder = Document("{\"RowID\": 0, \"Original\": {\"TOTAL\": 1, \"PED_COD\": 1}}");
  std::string unknownColumn = Document("{\"RowID\": 0, \"Original\": {\"NADA\": 1}}");
  std::string badEscape = Document("{\"RowID\": 0, \"Original\": {\"PED_NOTAS\": \"a\\qb\"}}");
  std::string badUtf8 = Document("{\"RowID\": 0, \"Original\": {\"PED_NOTAS\": \"a\xC3(b\"}}");
  std::string noRows = good;
  noRows.replace(noRows.find("\"RowList\""), 9, "\"Rows\"");
  for (const std::string& doc :
       {std::string("[1]"), std::string("not json"), std::string("{\"FDBS\": {}}"), outOfOrder,
        unknownColumn, badEscape, badUtf8, noRows, good.substr(0, good.size() / 2)}) {
    TMemTable t;
    try {
      t.LoadFromJSONStorage(doc);
      ADD_FAILURE() << doc;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("[FDBS] ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(t.Active());
  }
}

TEST(MemTable, BinaryStorageRoundTrip) {
  TMemTable t;
  t.LoadFromJSONStorage(Document(
      "{\"RowID\": 0, \"Original\": {\"PED_COD\": 7, \"TOTAL\": 1.5, \"PED_NOTAS\": \"x\", "
      "\"DT\": \"20220805\", \"ATIVO\": false, \"FOTO\": \"01\"}}, {\"RowID\": 1}"));
  MemoryStream s;
  t.SaveToBinary(s);
  s.SetPosition(0);
  TMemTable back;
  back.LoadFromBinary(s);
  ASSERT_EQ(back.RecordCount(), 2u);
  EXPECT_EQ(back.Fields()[2].Size, 200);
  for (size_t f = 0; f < t.FieldCount(); ++f) {
    for (size_t r = 0; r < 2; ++r) {
      EXPECT_EQ(back.Value(r, f).ToString(), t.Value(r, f).ToString()) << f << "," << r;
      EXPECT_EQ(back.Value(r, f).type(), t.Value(r, f).type());
    }
  }
  std::string bytes = s.Bytes();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    MemoryStream part(bytes.substr(0, cut));
    TMemTable broken;
    EXPECT_THROW(broken.LoadFromBinary(part), Error) << cut;
  }
}

}  // namespace
}  // namespace velmora::db
