// The uploads' rows checked before anything is stored: values read as their columns' types,
// never rounded or guessed, and each refusal naming its row and column.
#include "orders/upload_rows.h"

#include <gtest/gtest.h>

#include "orders/order_numbers.h"
#include "platform/error.h"
#include "platform/text/locale_settings.h"

namespace velmora::orders {
namespace {

// Runs integers, floats, texts and a boolean through ReadWhole. 2147483648, one past the 32-bit
// limit, is tried both as an integer and as a text, as these take separate branches.
TEST(UploadValues, WholeNumbersAreNeverRounded) {
  struct Case {
    Variant value;
    std::optional<int32_t> whole;  // nothing: refused
  } cases[] = {
      {Variant(101), 101},
      {Variant(101.0), 101},
      {Variant("101"), 101},
      {Variant(" +0101 "), 101},
      {Variant("-7"), -7},
      {Variant(int64_t{2147483647}), 2147483647},
      {Variant(101.5), std::nullopt},
      {Variant("101.5"), std::nullopt},
      {Variant("abc"), std::nullopt},
      {Variant(""), std::nullopt},
      {Variant("0x1F"), std::nullopt},
      {Variant("1e2"), std::nullopt},
      {Variant(int64_t{2147483648}), std::nullopt},
      {Variant("2147483648"), std::nullopt},
      {Variant(true), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.ToString());
    if (c.whole) {
      EXPECT_EQ(ReadWhole(c.value), c.whole);
    } else {
      EXPECT_THROW(ReadWhole(c.value), ConversionError);
    }
  }
  // Null stands outside the table, where an empty optional already means refused.
  EXPECT_EQ(ReadWhole(Variant::Null()), std::nullopt);
}

// Sets a comma as the decimal separator to show that texts follow the regional setting, while
// numeric variants do not depend on it.
TEST(UploadValues, NumbersFromNumbersOrRegionalTexts) {
  // The separator is shared state, so it is put back below; a failed EXPECT does not leave the
  // test early and skip that.
  const char saved = text::DecimalSeparator();
  text::SetDecimalSeparator(',');
  EXPECT_EQ(ReadNumber(Variant("2,5")), 2.5);
  EXPECT_EQ(ReadNumber(Variant(3)), 3.0);
  EXPECT_EQ(ReadNumber(Variant(0.25)), 0.25);
  // An empty text is refused, unlike a null, and "1e400" is beyond the range of a double.
  for (const char* text : {"muito", "", "1e400", "2.5x"}) {
    EXPECT_THROW(ReadNumber(Variant(text)), ConversionError) << text;
  }
  text::SetDecimalSeparator(saved);
  EXPECT_EQ(ReadNumber(Variant::Null()), std::nullopt);
}

// Leading zeros, a plus sign and outer blanks vanish, and "-0" becomes "0", so one order cannot
// appear under two texts. A null pointer in the table marks a text that must be refused.
TEST(UploadValues, OrderNumbersHaveOneCanonicalText) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "1"},       {"+1", "1"},      {"01", "1"},      {" 1 ", "1"},     {"000", "0"},
      {"-0", "0"},      {"-01", "-1"},    {"1234", "1234"}, {"", nullptr},    {"+", nullptr},
      {"1 2", nullptr}, {"1.0", nullptr}, {"--1", nullptr}, {"0x1F", nullptr}};
  for (const auto& [sent, canonical] : cases) {
    SCOPED_TRACE(sent);
    std::optional<std::string> digits = CanonicalNumber(sent);
    if (canonical) {
      EXPECT_EQ(digits, canonical);
    } else {
      EXPECT_EQ(digits, std::nullopt);
    }
  }
}

// An item upload of the app's columns; values per row in column order.
class ItemRows : public ::testing::Test {
 protected:
  // Column positions matter to the tests: one replaces values by index, and another drops PROMOCAO
  // with pop_back, so it must stay last.
  static db::TMemTable Table(std::vector<std::vector<Variant>> rows) {
    db::TMemTable table;
    table.SetFields({{"CLI_COD", db::FieldType::ftInteger},
                     {"PED_COD_CENTRAL", db::FieldType::ftString},
                     {"PRO_COD", db::FieldType::ftInteger},
                     {"VDD_COD", db::FieldType::ftInteger},
                     {"ITM_QUANTIDADE", db::FieldType::ftFloat},
                     {"ITM_PRECO_UNITARIO", db::FieldType::ftFloat},
                     {"ITM_TOTAL_LIQUIDO", db::FieldType::ftFloat},
                     {"ITM_COD", db::FieldType::ftInteger},
                     {"PROMOCAO", db::FieldType::ftString}});
    for (std::vector<Variant>& row : rows) table.AppendRow(std::move(row));
    return table;
  }
  // A valid row in the order of Table's columns; 3.0 at 15.9 gives the total 47.7. Order and
  // ITM_COD are parameters because together they form the key that must not repeat.
  static std::vector<Variant> Item(Variant order, Variant itm = 1) {
    return {1542, std::move(order), 101, 1, 3.0, 15.9, 47.7, std::move(itm), "N"};
  }
  // The message of the refusal of a table with one good row and then `bad`.
  static std::string Refusal(std::vector<Variant> bad) {
    try {
      ReadItemRows(Table({Item("7"), std::move(bad)}));
    } catch (const Error& e) {
      return e.what();
    }
    // Returned when nothing was thrown, so the comparison fails with a readable text.
    return "<no refusal>";
  }
};

TEST_F(ItemRows, ReadAsStoredWithCanonicalOrdersAndWithoutDeletedRows) {
  db::TMemTable table = Table({Item(" +07 ", 1)});
  // The null CLI_COD, the order "x" and the negative amounts would each be refused, so the test
  // passes only if deleted rows are skipped before they are read.
  table.AppendRow(
      {Variant::Null(), "x", Variant::Null(), 1, -1.0, -1.0, -1.0, Variant::Null(), "N"});
  // Marks the row appended just before, so it must come ahead of the next AppendRow.
  table.MarkLastRowDeleted();
  // The amounts come as texts here, and order "7" equals the first row's " +07 "; ITM_COD 2 keeps
  // the two keys apart.
  table.AppendRow({1543, "7", 104, 2, "2", "24", "48", 2, Variant::Null()});
  const std::vector<ItemRow> items = ReadItemRows(table);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].row, 1u);
  EXPECT_EQ(items[0].numped, "7");
  EXPECT_EQ(items[0].qt + " " + items[0].punit + " " + items[0].vlliq, "3 15.9 47.7");
  EXPECT_EQ(items[0].promocao.ToString(), "N");
  EXPECT_EQ(items[1].row, 3u);
  EXPECT_EQ(items[1].codcli, 1543);
  EXPECT_EQ(items[1].codprod, 104);
  EXPECT_EQ(items[1].numitem, 2);
  EXPECT_TRUE(items[1].promocao.IsNull());
}

TEST_F(ItemRows, EveryBadValueIsRefusedNamingItsRowAndColumn) {
  auto with = [](size_t column, Variant value) {
    // ITM_COD 2 avoids a clash with the good row's key, order 7 and item 1, so only the replaced
    // value can fail. The last case sets it back to 1 to cause the clash.
    std::vector<Variant> row = Item("7", 2);
    row[column] = std::move(value);
    return row;
  };
  const std::pair<std::vector<Variant>, const char*> cases[] = {
      {with(2, 101.5), "PRO_COD: \"101.5\" is not a whole number"},
      {with(0, "abc"), "CLI_COD: \"abc\" is not a whole number"},
      {with(0, Variant::Null()), "CLI_COD: no value"},
      {with(3, Variant::Null()), "VDD_COD: no value"},
      {with(7, Variant::Null()), "ITM_COD: no value"},
      {with(1, Variant::Null()), "PED_COD_CENTRAL: no value"},
      {with(1, "7a"), "PED_COD_CENTRAL: \"7a\" is not a whole number"},
      {with(4, -3.0), "ITM_QUANTIDADE: -3 is not above 0"},
      {with(4, 0.0), "ITM_QUANTIDADE: 0 is not above 0"},
      {with(4, "muito"), "ITM_QUANTIDADE: \"muito\" is not a number"},
      {with(4, Variant::Null()), "ITM_QUANTIDADE: no value"},
      {with(5, -0.01), "ITM_PRECO_UNITARIO: -0.01 is below 0"},
      {with(6, -1.0), "ITM_TOTAL_LIQUIDO: -1 is below 0"},
      {with(7, 1), "ITM_COD: 1 repeats row 1 of order 7"},
  };
  for (const auto& [row, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(Refusal(row), std::string("DSPedidosItens row 2, ") + message);
  }
  // A price of 0 is a gift, not an error; the same ITM_COD in another order is another item.
  EXPECT_EQ(ReadItemRows(Table({Item("7"), with(5, 0.0), Item("8")})).size(), 3u);
}

TEST_F(ItemRows, AMissingColumnIsRefusedEvenWithoutRowsButPromotionIsOptional) {
  db::TMemTable table;
  // Only the first checked column exists and there are no rows, so the Error must come from the
  // column check and name the second one, PED_COD_CENTRAL.
  table.SetFields({{"CLI_COD", db::FieldType::ftInteger}});
  EXPECT_THROW(
      {
        try {
          ReadItemRows(table);
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "Field 'PED_COD_CENTRAL' not found");
          // Rethrown so that EXPECT_THROW still sees the exception after its text is checked.
          throw;
        }
      },
      Error);
  std::vector<db::FieldDef> fields = Table({}).Fields();
  fields.pop_back();
  table.SetFields(fields);
  std::vector<Variant> row = Item("7");
  // The row loses its last value too, to match the eight remaining columns.
  row.pop_back();
  table.AppendRow(row);
  ASSERT_EQ(ReadItemRows(table).size(), 1u);
  EXPECT_TRUE(ReadItemRows(table)[0].promocao.IsNull());
}

}  // namespace
}  // namespace velmora::orders
