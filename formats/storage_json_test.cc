// The loader of upload documents: the accepted forms, the value of each data type, the
// row precedence, and the malformed documents that must fail with the format error.
#include "formats/storage_json.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/error.h"
#include "platform/text/date_time.h"

namespace velmora::formats {
namespace {

using db::FieldType;
using db::TMemTable;

// A column as the app writes one, every member in its place.
std::string Column(const std::string& name, const std::string& type, bool allowNull = true) {
  // The name and type are pasted in without escaping, so a caller must pass text that needs none
  // inside a JSON string. Size is 200 for every type, numbers included, and the members stand in
  // the order the loader expects.
  return "{\"class\": \"Column\", \"Name\": \"" + name + "\", \"SourceName\": \"" + name +
         "\", \"SourceID\": 1, \"DataType\": \"" + type +
         "\", \"Precision\": 0, \"Scale\": 0, \"Size\": 200, \"Searchable\": true, "
         "\"AllowNull\": " +
         (allowNull ? "true" : "false") +
         ", \"Base\": true, \"OInUpdate\": true, \"OInWhere\": true, \"OriginColName\": \"" + name +
         "\", \"SourcePrecision\": 0, \"SourceSize\": 200}";
}

// Both arguments are the inside of a JSON array: objects separated by commas, without the
// brackets. An empty string therefore gives an empty list.
std::string Document(const std::string& columns, const std::string& rows) {
  // The three bytes in front are the UTF-8 byte-order mark. The closing braces end the journal,
  // the manager, the wrapper and the document in turn, so the journal belongs to the manager.
  return "\xEF\xBB\xBF{\"FDBS\": {\"Version\": 15, \"Manager\": {\"UpdatesRegistry\": true, "
         "\"TableList\": [{\"class\": \"Table\", \"Name\": \"memPedido\", \"SourceName\": "
         "\"memPedido\", \"TabID\": 0, \"EnforceConstraints\": false, \"MinimumCapacity\": 50, "
         "\"ColumnList\": [" +
         columns + "], \"ConstraintList\": [], \"ViewList\": [], \"RowList\": [" + rows +
         "]}], \"RelationList\": [], \"UpdatesJournal\": {\"Changes\": []}}}}";
}

// The order header columns of the tests.
std::string Columns() {
  // The tests address these columns by position, with PED_COD at 0, TOTAL at 1 and PED_NOTAS at 2.
  // Row values must follow the same order, so moving a column here means changing both.
  return Column("PED_COD", "Int32") + ", " + Column("TOTAL", "Double") + ", " +
         Column("PED_NOTAS", "WideString") + ", " + Column("DT", "DateTime") + ", " +
         Column("ATIVO", "Boolean") + ", " + Column("FOTO", "Blob");
}

// Takes the row objects only, for tests that need no columns of their own.
std::string Orders(const std::string& rows) { return Document(Columns(), rows); }

// Loads a document that must fail; returns the message.
std::string Refused(const std::string& document) {
  // Declared outside the try block so that the handler can still inspect the table after the load
  // has thrown.
  TMemTable t;
  try {
    LoadFromJSONStorage(t, document);
  } catch (const Error& e) {
    // Checked here once, so each refused document also proves that the table ends up closed.
    EXPECT_FALSE(t.Active());
    return e.what();
  }
  // Reached only when the load succeeds. The empty string returned next holds none of the message
  // parts the callers look for, so their own checks fail as well and print the label of the case.
  ADD_FAILURE() << "loaded: " << document;
  return "";
}

// The two rows differ on purpose: the first gives every column under "Original" and no state, the
// second gives a state and only two values under "Current".
TEST(StorageJson, LoadsTheUploadDocument) {
  TMemTable t;
  LoadFromJSONStorage(
      t, Orders("{\"RowID\": 0, \"Original\": {\"PED_COD\": 7, \"TOTAL\": 123.45, \"PED_NOTAS\": "
                "\"Entregar \\u00e0 tarde \\\"port\\u00e3o\\\"\", \"DT\": \"20220805T143000\", "
                "\"ATIVO\": true, \"FOTO\": \"00FF10\"}}, "
                "{\"RowID\": 1, \"RowState\": \"Inserted\", \"RowPriorState\": \"Detached\", "
                "\"Current\": {\"PED_COD\": 8, \"DT\": \"20220806\"}}"));
  // The counts are asserted rather than expected, because the reads below rely on both rows and
  // all six columns being there.
  ASSERT_EQ(t.RecordCount(), 2u);
  ASSERT_EQ(t.FieldCount(), 6u);
  EXPECT_EQ(t.Fields()[2].DataType, FieldType::ftWideString);
  EXPECT_EQ(t.Fields()[2].Size, 200);
  // Record numbers start at zero, so this is the first row.
  EXPECT_EQ(t.RecNo(), 0u);
  EXPECT_EQ(t.FieldByName("ped_cod").ToInt64(), 7);
  // Exact comparison holds because the loader and the compiler must both pick the double nearest
  // to 123.45.
  EXPECT_EQ(t.FieldByName("TOTAL").ToDouble(), 123.45);
  EXPECT_EQ(t.FieldByName("PED_NOTAS").ToString(), "Entregar \xC3\xA0 tarde \"port\xC3\xA3o\"");
  // Moments count days from 1899-12-30, with the time as a fraction: 2022-08-05 is day 44778 and
  // 14:30 is 14.5 of 24 hours. The sum may round differently from the loader's own arithmetic, so
  // a few units in the last place are allowed.
  EXPECT_DOUBLE_EQ(t.FieldByName("DT").ToDateTime(), 44778 + 14.5 / 24);
  EXPECT_TRUE(t.FieldByName("ATIVO").ToBool());
  // The length is given because the value begins with a zero byte, at which a plain C string would
  // already end.
  EXPECT_EQ(t.FieldByName("FOTO").ToBytes(), std::string("\x00\xFF\x10", 3));
  t.Next();
  EXPECT_EQ(t.FieldByName("PED_COD").ToInt64(), 8);
  EXPECT_TRUE(t.FieldByName("TOTAL").IsNull());  // a left-out value is null
  // A date without a time is a whole number of days, so it is compared exactly.
  EXPECT_EQ(t.FieldByName("DT").ToDateTime(), 44779);
  EXPECT_TRUE(t.FieldByName("FOTO").IsNull());
}

// The server reads a row's current values: with both forms present, "Current" wins and
// nothing of "Original" stays behind.
TEST(StorageJson, CurrentValuesBeatOriginalOnes) {
  TMemTable t;
  LoadFromJSONStorage(t, Orders("{\"RowID\": 0, \"RowState\": \"Modified\", "
                                "\"Original\": {\"PED_COD\": 1, \"TOTAL\": 10.5}, "
                                "\"Current\": {\"PED_COD\": 2, \"PED_NOTAS\": \"novo\"}, "
                                "\"Proposed\": {\"PED_COD\": 3, \"TOTAL\": 30}}, "
                                "{\"RowID\": 1, \"Original\": {\"TOTAL\": 4}}"));
  ASSERT_EQ(t.RecordCount(), 2u);
  EXPECT_EQ(t.Value(0, 0).ToInt64(), 2);
  // "Current" leaves TOTAL out, so neither the 10.5 of "Original" nor the 30 of "Proposed" may
  // show through.
  EXPECT_TRUE(t.Value(0, 1).IsNull());
  EXPECT_EQ(t.Value(0, 2).ToString(), "novo");
  // Without a "Current" object the row falls back to its "Original" values.
  EXPECT_EQ(t.Value(1, 1).ToDouble(), 4);
}

// Rows the document deletes stay in the table with their values, marked, whatever the
// letter case of the state; a reload forgets the marks of the table's earlier rows.
TEST(StorageJson, DeletedRowsAreMarked) {
  TMemTable t;
  LoadFromJSONStorage(
      t, Orders("{\"RowID\": 0, \"RowState\": \"Inserted\", \"Current\": {\"PED_COD\": 1}}, "
                "{\"RowID\": 1, \"RowState\": \"deleted\", \"Original\": {\"PED_COD\": 2}}, "
                "{\"RowID\": 2, \"RowState\": \"Modified\", "
                "\"RowPriorState\": \"Deleted\", \"Current\": {\"PED_COD\": 3}}"));
  ASSERT_EQ(t.RecordCount(), 3u);
  EXPECT_FALSE(t.RowDeleted(0));
  EXPECT_TRUE(t.RowDeleted(1));
  EXPECT_EQ(t.Value(1, 0).ToInt64(), 2);
  // Only "RowState" marks a row; a prior state of "Deleted" does not.
  EXPECT_FALSE(t.RowDeleted(2));
  // The same table is loaded again, and row 1, marked a moment ago, now comes without a state.
  LoadFromJSONStorage(t, Orders("{\"RowID\": 0}, {\"RowID\": 1}"));
  EXPECT_FALSE(t.RowDeleted(1));
}

// Each document here must load. The PED_COD values of its rows are joined into one string and
// compared, which checks the number of rows and their values together.
TEST(StorageJson, AcceptedForms) {
  std::string oneRow = "{\"RowID\": 0, \"Original\": {\"PED_COD\": 1, \"TOTAL\": null}}";
  std::string lower = Orders(oneRow);
  // The quotes are part of the search text, so a longer member name that merely contains the word
  // is not hit. Only the first occurrence of each name is changed.
  for (std::string name : {"\"RowList\"", "\"ColumnList\"", "\"Manager\"", "\"Original\""}) {
    std::string l = name;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower.replace(lower.find(name), name.size(), l);
  }
  std::string bare =  // no wrapper, no byte-order mark, only the required members
      "{\"Manager\": {\"TableList\": [{\"class\": \"Table\", \"ColumnList\": [{\"class\": "
      "\"Column\", \"Name\": \"PED_COD\", \"DataType\": \"Int32\"}], \"ConstraintList\": [], "
      "\"ViewList\": [], \"RowList\": [{}, {\"Original\": {\"PED_COD\": 1}}]}], "
      "\"RelationList\": []}}";
  std::string spaced = Orders(oneRow);
  // The search resumes at the colon just inserted, four characters into the replacement. A line
  // feed follows that colon, so it does not match again and the loop moves forward to the next
  // pair.
  for (size_t at = spaced.find(": "); at != std::string::npos; at = spaced.find(": ", at + 4)) {
    spaced.replace(at, 2, " \t\r\n:\n ");
  }
  struct Case {
    const char* label;
    std::string document;
    const char* codes;  // PED_COD of each row, "-" for null
  } cases[] = {
      {"names in lower case", lower, "1"},
      {"no wrapper", bare, "-1"},
      {"blanks between tokens", spaced, "1"},
      {"no rows", Orders(""), ""},
      {"empty rows", Orders("{}, {\"RowID\": 1, \"Original\": {}}"), "--"},
      {"null forms", Orders("{\"Original\": null, \"Current\": {\"PED_COD\": null}}"), "-"}};
  // In the expected strings "-1" means two rows, a null and then a 1, not minus one.
  for (const Case& c : cases) {
    TMemTable t;
    LoadFromJSONStorage(t, c.document);
    // Needed beside the string comparison: with no rows the string is empty whether or not the
    // table was opened.
    EXPECT_TRUE(t.Active()) << c.label;
    std::string codes;
    for (size_t r = 0; r < t.RecordCount(); ++r) {
      codes += t.Value(r, 0).IsNull() ? "-" : t.Value(r, 0).ToString();
    }
    EXPECT_EQ(codes, c.codes) << c.label;
  }
}

// Column A leaves "AllowNull" out and must come out required, just like C, which says false. The
// rows are empty because only the column definitions matter.
TEST(StorageJson, AllowNullIsFalseUnlessGiven) {
  TMemTable t;
  LoadFromJSONStorage(
      t, Document("{\"class\": \"Column\", \"Name\": \"A\", \"DataType\": \"Int32\"}, " +
                      Column("B", "Int32", true) + ", " + Column("C", "Int32", false),
                  ""));
  EXPECT_TRUE(t.Fields()[0].Required);
  EXPECT_FALSE(t.Fields()[1].Required);
  EXPECT_TRUE(t.Fields()[2].Required);
}

// Values are named after columns, in column order, letter case ignored; a row may skip
// any of them, and two columns may share a name.
TEST(StorageJson, ValuesFindTheirColumns) {
  std::string columns;
  for (const char* name : {"A", "B", "C", "B", "E"}) {
    if (!columns.empty()) columns += ", ";
    columns += Column(name, "Int32");
  }
  TMemTable t;
  LoadFromJSONStorage(t,
                      Document(columns,
                               "{\"Original\": {\"e\": 5}}, {\"Original\": {\"B\": 2, \"b\": 4}}, "
                               "{\"Original\": {\"A\": 1, \"C\": 3, \"B\": 4}}, "
                               "{\"Original\": {\"b\": 4}}"));
  // Each digit sits at the column its value landed in. The search runs forward from the last
  // column matched: "B" then "b" take columns 2 and 4, and a "B" after "C" can only be column 4.
  // In the last row a lone "b" takes the first B, so its 4 stands in second place.
  const char* expected[] = {"----5", "-2-4-", "1-34-", "-4---"};
  for (size_t r = 0; r < std::size(expected); ++r) {
    std::string got;
    for (size_t f = 0; f < 5; ++f) {
      got += t.Value(r, f).IsNull() ? "-" : t.Value(r, f).ToString();
    }
    EXPECT_EQ(got, expected[r]) << r;
  }
  // The four ways to run out of columns: going back from C to A, repeating the last column, a name
  // that does not exist, and a third B where there are two.
  for (const char* row :
       {"{\"Original\": {\"C\": 3, \"A\": 1}}",
        "{\"Original\": {\"E\": 5, "
        "\"E\": 5}}",
        "{\"Original\": {\"Z\": 1}}", "{\"Original\": {\"B\": 2, \"B\": 4, \"B\": 6}}"}) {
    EXPECT_NE(Refused(Document(columns, row)).find("names no column"), std::string::npos) << row;
  }
}

// One column of each data type and one value: what it reads as, or that it fails.
TEST(StorageJson, ValueFormsByDataType) {
  // Builds the expected moment from its calendar parts. Times without a date use 1899-12-30, day
  // zero of the count.
  auto day = [](int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    return Variant::DateTime(text::EncodeDateTime({y, m, d, h, n, s}));
  };
  const Variant refused;  // unassigned: the load must fail
  // Integer types are tried at both limits and one step beyond. The Int32 case 4294967297 would
  // turn into 1 if cut to 32 bits, so it catches a reader that checks the range too late.
  struct Case {
    const char* type;
    // Raw JSON, pasted into the row as it stands, so a bare 42 and a quoted "42" are separate
    // forms.
    const char* json;
    // The variant's type counts as well as its value: a Single given as 7 must read as a
    // floating-point 7.0.
    Variant expected;
  } cases[] = {
      {"Boolean", "true", Variant(true)},
      {"Boolean", "false", Variant(false)},
      {"Boolean", "\"true\"", refused},
      {"Boolean", "1", refused},
      {"Int32", "2147483647", Variant(int64_t{2147483647})},
      {"Int32", "-2147483648", Variant(int64_t{-2147483648})},
      {"Int32", "+7", Variant(7)},
      {"Int32", "\"42\"", Variant(42)},
      {"Int32", "2147483648", refused},
      {"Int32", "-2147483649", refused},
      {"Int32", "4294967297", refused},
      {"Int32", "\"0x1F\"", refused},
      {"Int32", "\"$1F\"", refused},
      {"Int32", "\"1F\"", refused},
      {"Int32", "\" 7\"", refused},
      {"Int32", "\"\"", refused},
      {"Int32", "1.0", refused},
      {"Int32", "1e3", refused},
      {"Int32", "+-1", refused},
      {"Int32", "true", refused},
      {"Int32", "{}", refused},
      {"Int32", "[1]", refused},
      {"SByte", "-128", Variant(-128)},
      {"SByte", "127", Variant(127)},
      {"SByte", "128", refused},
      {"SByte", "-129", refused},
      {"Int16", "-32768", Variant(-32768)},
      {"Int16", "32767", Variant(32767)},
      {"Int16", "32768", refused},
      {"Int16", "-32769", refused},
      {"Byte", "0", Variant(0)},
      {"Byte", "255", Variant(255)},
      {"Byte", "256", refused},
      {"Byte", "-1", refused},
      {"UInt16", "65535", Variant(65535)},
      {"UInt16", "65536", refused},
      {"UInt16", "-1", refused},
      {"UInt32", "4294967295", Variant(int64_t{4294967295})},
      {"UInt32", "4294967296", refused},
      {"UInt32", "-1", refused},
      {"Int64", "-9223372036854775808", Variant(std::numeric_limits<int64_t>::min())},
      {"Int64", "9223372036854775807", Variant(std::numeric_limits<int64_t>::max())},
      {"Int64", "9223372036854775808", refused},
      {"Int64", "-9223372036854775809", refused},
      {"Int64", "\"$7FFFFFFFFFFFFFFF\"", refused},
      {"UInt64", "9223372036854775807", Variant(std::numeric_limits<int64_t>::max())},
      {"UInt64", "9223372036854775808", Variant::UInt64(9223372036854775808u)},
      {"UInt64", "18446744073709551615", Variant::UInt64(18446744073709551615u)},
      {"UInt64", "0", Variant(0)},
      {"UInt64", "18446744073709551616", refused},
      {"UInt64", "-1", refused},
      {"UInt64", "\"0x1F\"", refused},
      {"Double", "-12.5e2", Variant(-1250.0)},
      {"Double", "\"0.25\"", Variant(0.25)},
      {"Currency", "15.9", Variant(15.9)},
      {"Single", "7", Variant(7.0)},
      {"Double", "\"0x1F\"", refused},
      {"Double", "\"$1F\"", refused},
      {"Currency", "\"1,5\"", refused},
      {"Double", "\" 1.5\"", refused},
      {"Double", "\"inf\"", refused},
      {"Double", "\"nan\"", refused},
      {"Double", "1e999", refused},
      {"Double", "1.2.3", refused},
      {"Date", "\"20240229\"", day(2024, 2, 29)},
      {"Date", "\"00010101\"", day(1, 1, 1)},
      {"Date", "20220805", day(2022, 8, 5)},
      {"Date", "\"20221345\"", refused},
      {"Date", "\"20220230\"", refused},
      {"Date", "\"20230229\"", refused},
      {"Date", "\"20220001\"", refused},
      {"Date", "\"20220100\"", refused},
      {"Date", "\"00000101\"", refused},
      {"Date", "\"2022085\"", refused},
      {"Date", "\"202208051\"", refused},
      {"Date", "\"2022-08-05\"", refused},
      {"Date", "\"20220805T120000\"", refused},
      {"Time", "\"235959\"", day(1899, 12, 30, 23, 59, 59)},
      {"Time", "\"000000\"", day(1899, 12, 30)},
      {"Time", "\"250000\"", refused},
      {"Time", "\"240000\"", refused},
      {"Time", "\"126000\"", refused},
      {"Time", "\"120060\"", refused},
      {"Time", "\"1200\"", refused},
      {"Time", "\"12:00:00\"", refused},
      {"DateTime", "\"99991231T235959\"", day(9999, 12, 31, 23, 59, 59)},
      {"DateTime", "\"20220805\"", day(2022, 8, 5)},
      {"DateTimeStamp", "\"20220805T143000\"", day(2022, 8, 5, 14, 30)},
      {"DateTime", "\"20220805T250000\"", refused},
      {"DateTime", "\"20220805T126000\"", refused},
      {"DateTime", "\"20220805T120060\"", refused},
      {"DateTime", "\"20220230T120000\"", refused},
      {"DateTimeStamp", "\"20221345T000000\"", refused},
      {"DateTime", "\"20220805t143000\"", refused},
      {"DateTime", "\"20220805 143000\"", refused},
      {"DateTime", "\"20220805T1430\"", refused},
      {"DateTime", "\"20220805T143000Z\"", refused},
      {"AnsiString", "\"Pre\\u00e7o \\u4e2d\"", Variant("Pre\xC3\xA7o ?")},
      {"Memo", "12", Variant("12")},
      {"WideString", "\"\\u4e2d\"", Variant("\xE4\xB8\xAD")},
      {"WideMemo", "true", Variant("True")},
      {"GUID", "\"{00000000-0000-0000-0000-000000000000}\"",
       Variant("{00000000-0000-0000-0000-000000000000}")},
      {"Unknown", "\"x\"", Variant("x")},
      {"Blob", "\"00ff7F\"", Variant::Bytes(std::string("\x00\xFF\x7F", 3))},
      {"ByteString", "\"\"", Variant::Bytes("")},
      {"Blob", "\"ABC\"", refused},
      {"HBlob", "\"GG\"", refused},
      {"Blob", "true", refused},
  };
  for (const Case& c : cases) {
    // One column and one row, so the value under test is always at row 0, field 0.
    std::string doc =
        Document(Column("V", c.type), std::string("{\"Original\": {\"V\": ") + c.json + "}}");
    std::string label = std::string(c.type) + " " + c.json;
    // The message is matched up to "is no", which leaves the words after it free to differ between
    // data types.
    if (c.expected.IsUnassigned()) {
      EXPECT_NE(Refused(doc).find("the value of column \"V\" is no"), std::string::npos) << label;
      continue;
    }
    TMemTable t;
    // A load that fails unexpectedly is reported with its label, and the loop goes on, so one bad
    // case does not hide the others.
    try {
      LoadFromJSONStorage(t, doc);
    } catch (const Error& e) {
      ADD_FAILURE() << label << ": " << e.what();
      continue;
    }
    const Variant& v = t.Value(0, 0);
    EXPECT_EQ(v.type(), c.expected.type()) << label;
    // Tells the two ways of holding a UInt64 apart: 9223372036854775807 still fits the signed
    // range, while one more must be kept as a large unsigned value.
    EXPECT_EQ(v.IsLargeUnsigned(), c.expected.IsLargeUnsigned()) << label;
    EXPECT_EQ(v.ToBytes(), c.expected.ToBytes()) << label;
    // Numbers and moments are compared as doubles too, without tolerance; "-12.5e2" must give
    // exactly -1250.0.
    if (v.type() == Variant::Type::kDateTime || v.type() == Variant::Type::kFloat) {
      EXPECT_EQ(v.ToDouble(), c.expected.ToDouble()) << label;
    }
  }
}

// Nearly every case spoils one thing in an otherwise valid document, so a refusal points at that
// one rule.
TEST(StorageJson, MalformedDocumentsFailAndCloseTheTable) {
  std::string good = Orders("{\"RowID\": 0, \"Original\": {\"PED_COD\": 1}}");
  // Works on a fresh copy of the valid document each time and changes the first occurrence only,
  // so "Precision" is altered in the first column and the others keep theirs.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string doc = good;
    size_t at = doc.find(from);
    // Guards the cases against changes in the document builder: if the text is gone, this reports
    // it, and the replace below then throws for a position past the end instead of leaving the
    // document valid.
    EXPECT_NE(at, std::string::npos) << from;
    // replace returns a reference to the local string, but the lambda's deduced return type is a
    // plain string, so the caller receives a copy.
    return doc.replace(at, from.size(), to);
  };
  auto row = [](const std::string& text) { return Orders(text); };
  struct Case {
    const char* label;
    // A string with its own length, since one case ends in a zero byte that a C string would lose.
    std::string document;
  } cases[] = {
      {"empty", ""},
      {"an array", "[1]"},
      {"no JSON", "not json"},
      {"no manager", "{\"FDBS\": {}}"},
      {"manager not an object", "{\"Manager\": []}"},
      {"no row list", replaced("\"RowList\"", "\"Rows\"")},
      {"no column list", replaced("\"ColumnList\"", "\"Columns\"")},
      {"no relation list", replaced("\"RelationList\": [], ", "")},
      {"row list not an array", replaced("\"RowList\": [", "\"RowList\": {\"a\": [")},
      {"two tables", replaced("]}], \"RelationList\"", "]}, {}], \"RelationList\"")},
      {"no table", "{\"Manager\": {\"TableList\": [], \"RelationList\": []}}"},
      {"table without class", replaced("\"class\": \"Table\", ", "")},
      {"column without class", replaced("{\"class\": \"Column\", ", "{")},
      {"column without name", Document("{\"class\": \"Column\", \"DataType\": \"Int32\"}", "")},
      {"constraints", replaced("\"ConstraintList\": []", "\"ConstraintList\": [{}]")},
      {"relations", replaced("\"RelationList\": []", "\"RelationList\": [{}]")},
      {"journal without registry", replaced("\"UpdatesRegistry\": true, ", "")},
      {"member out of order", replaced("\"SourceName\": \"memPedido\", \"TabID\": 0",
                                       "\"TabID\": 0, \"SourceName\": \"memPedido\"")},
      {"unknown member", replaced("\"TabID\": 0", "\"TabId2\": 0")},
      {"unknown data type", replaced("\"DataType\": \"Int32\"", "\"DataType\": \"Integer\"")},
      {"empty data type", replaced("\"DataType\": \"Int32\"", "\"DataType\": \"\"")},
      {"unknown row state", row("{\"RowID\": 0, \"RowState\": \"Novo\"}")},
      {"unknown prior state", row("{\"RowID\": 0, \"RowPriorState\": \"Unchanged2\"}")},
      {"row state not a text", row("{\"RowState\": 1}")},
      {"row id not an integer", row("{\"RowID\": \"0\"}")},
      {"row id in hexadecimal", row("{\"RowID\": 0x1}")},
      {"size beyond 32 bits", replaced("\"Size\": 200", "\"Size\": 3000000000")},
      {"precision as text", replaced("\"Precision\": 0", "\"Precision\": \"0\"")},
      {"flag as text", replaced("\"Searchable\": true", "\"Searchable\": \"true\"")},
      {"version as a float", replaced("\"Version\": 15", "\"Version\": 15.5")},
      {"values not an object", row("{\"Original\": [1]}")},
      {"row not an object", row("[]")},
      {"unknown row member", row("{\"Values\": {}}")},
      {"trailing text", good + "x"},
      {"trailing brace", good + "}"},
      {"second document", good + "{}"},
      {"trailing NUL", good + std::string(1, '\0')},
      {"overlong UTF-8", row("{\"Original\": {\"PED_NOTAS\": \"a\xC0\xAF\"}}")},
      {"encoded surrogate", row("{\"Original\": {\"PED_NOTAS\": \"a\xED\xA0\x80\"}}")},
      {"bad escape", row("{\"Original\": {\"PED_NOTAS\": \"a\\qb\"}}")},
      {"lone surrogate escape", row("{\"Original\": {\"PED_NOTAS\": \"a\\udc00\"}}")},
      {"comment", replaced("\"ColumnList\"", "/* c */ \"ColumnList\"")},
      {"trailing comma", replaced("\"ViewList\": []", "\"ViewList\": [],")},
  };
  for (const Case& c : cases) {
    std::string message = Refused(c.document);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that needs no look at the rest of the message.
    EXPECT_EQ(message.rfind("[FDBS] Invalid JSON storage document: ", 0), 0u)
        << c.label << ": " << message;
  }
  // A failed load leaves no trace of an earlier one.
  TMemTable t;
  // Also proves that the unaltered document loads, so the refusals above come from the
  // alterations.
  LoadFromJSONStorage(t, good);
  // The stray byte follows the last brace, so the loader can have stored the row before it meets
  // the error.
  EXPECT_THROW(LoadFromJSONStorage(t, good + "x"), Error);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.RecordCount(), 0u);
  // The column definitions must go as well as the rows.
  EXPECT_EQ(t.FieldCount(), 0u);
}

// Every prefix of a valid document fails with the format error, never a crash; each
// prefix sits in a buffer of its own, so the sanitizer build sees any read past its end.
TEST(StorageJson, EveryPrefixFails) {
  // The content is chosen so that cuts fall inside every sort of token: names, a signed number, an
  // exponent, a two-byte character, single escapes, a surrogate pair, literals, and an empty last
  // row.
  std::string whole = Orders(
      "{\"RowID\": 0, \"RowState\": \"Modified\", \"Original\": {\"PED_COD\": 7, "
      "\"TOTAL\": 1.5e1, \"PED_NOTAS\": \"\\u00e0 \xC3\xA7 \\ud83d\\ude00 \\\"x\\\"\", "
      "\"DT\": \"20220805T143000\", \"ATIVO\": false, \"FOTO\": \"00FF\"}, "
      "\"Current\": {\"PED_COD\": -8, \"TOTAL\": null}}, {}");
  // One table serves all the loads, so it starts out full and must be closed by the first failure.
  TMemTable t;
  LoadFromJSONStorage(t, whole);
  ASSERT_EQ(t.RecordCount(), 2u);
  // Runs from the empty document to the one that lacks only its final brace; the whole text is
  // left out.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    std::string part = whole.substr(0, cut);
    try {
      LoadFromJSONStorage(t, part);
      // After a wrong success the table is still open, so the assertion below ends the test at
      // this prefix.
      ADD_FAILURE() << "loaded a prefix of " << cut << " bytes";
    } catch (const Error& e) {
      // Only the format's own exception is caught; any other type escapes the loop and fails the
      // test.
      ASSERT_EQ(std::string(e.what()).rfind("[FDBS] ", 0), 0u) << cut << ": " << e.what();
    }
    ASSERT_FALSE(t.Active()) << cut;
  }
}

TEST(StorageJson, LoadsAStream) {
  MemoryStream s(Orders("{\"Original\": {\"PED_COD\": 3}}"));
  // Position 5 is past the byte-order mark, the opening brace and a quote. A loader that began
  // there would see no valid document, so success shows that the stream is read from its start.
  s.SetPosition(5);
  TMemTable t;
  LoadFromJSONStorage(t, s);
  EXPECT_EQ(t.FieldByName("PED_COD").ToInt64(), 3);
}

}  // namespace
}  // namespace velmora::formats
