/*
 * Turns the loaded table of an item upload into checked rows, or throws on the first value that
 * fails. ReadItemRows checks the columns, then walks the table with one ItemReader per row, which
 * takes each required cell through ReadWhole, ReadNumber or CanonicalNumber. ReadWhole and
 * ReadNumber know only the value, so the reader catches their ConversionError and hands its text
 * to Refuse, which adds table, row and column. A map of order and item numbers carried across the
 * rows catches duplicates.
 */
#include "orders/upload_rows.h"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "orders/order_numbers.h"
#include "platform/error.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::orders {
namespace {

constexpr std::string_view kItems = "DSPedidosItens";

std::string Quoted(const Variant& value) { return "\"" + value.ToString() + "\""; }

// NaN fails both comparisons, so it does not fit. ReadWhole tests this before casting, because
// converting an out-of-range double to int32_t is undefined.
bool FitsInt32(double value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// The columns of one item, each required, refused in the row's name.
class ItemReader : public UploadRowReader {
 public:
  ItemReader(const db::TMemTable& rows, size_t index) : UploadRowReader(rows, kItems, index) {}

  int32_t RequiredWhole(std::string_view column) const {
    const std::optional<int32_t> value = Whole(column);
    // Fail never returns, so the dereference below has a value.
    if (!value) Fail(column, "no value");
    return *value;
  }
  // A number that must be above `floor` (or at least `floor` when `floorAllowed`), as its
  // decimal text.
  std::string RequiredNumber(std::string_view column, double floor, bool floorAllowed) const {
    const std::optional<double> value = Number(column);
    if (!value) Fail(column, "no value");
    // With a floor of 0, a quantity of 0 is refused as "0 is not above 0", while a price of 0
    // passes and -0.01 "is below 0".
    if (*value < floor || (*value == floor && !floorAllowed)) {
      Fail(column, text::FloatToStr(*value, '.') +
                       (floorAllowed ? " is below " : " is not above ") +
                       text::FloatToStr(floor, '.'));
    }
    return text::FloatToStr(*value, '.');
  }
  // The result stays text, so no 32-bit limit applies here, and spellings such as " +07 " and "7"
  // give the same order key.
  std::string OrderNumber(std::string_view column) const {
    const Variant& value = Value(column);
    if (value.IsEmpty()) Fail(column, "no value");
    std::optional<std::string> digits = CanonicalNumber(value.ToString());
    if (!digits) Fail(column, Quoted(value) + " is not a whole number");
    return *digits;
  }
};

}  // namespace

void Refuse(std::string_view table, size_t row, std::string_view column, const std::string& why) {
  throw Error(std::string(table) + " row " + std::to_string(row) + ", " + std::string(column) +
              ": " + why);
}

const Variant& UploadRowReader::Value(std::string_view column) const {
  return rows_.Value(index_, static_cast<size_t>(rows_.FieldIndex(column)));
}

std::optional<int32_t> UploadRowReader::Whole(std::string_view column) const {
  try {
    return ReadWhole(Value(column));
  } catch (const ConversionError& e) {
    Fail(column, e.what());
  }
}

std::optional<double> UploadRowReader::Number(std::string_view column) const {
  try {
    return ReadNumber(Value(column));
  } catch (const ConversionError& e) {
    Fail(column, e.what());
  }
}

std::optional<int32_t> ReadWhole(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::kUnassigned:
    case Variant::Type::kNull:
      return std::nullopt;
    case Variant::Type::kInteger:
      // The cast to double is exact near the 32-bit limits, so 2147483647 passes and 2147483648
      // does not.
      if (!value.IsLargeUnsigned() && FitsInt32(static_cast<double>(value.ToInt64()))) {
        return static_cast<int32_t>(value.ToInt64());
      }
      break;
    case Variant::Type::kFloat:
    case Variant::Type::kCurrency: {
      const double d = value.ToDouble();
      // An infinity equals its own truncation, so it is the range test that stops it; 101.5
      // already fails against 101.
      if (std::trunc(d) == d && FitsInt32(d)) return static_cast<int32_t>(d);
      break;
    }
    case Variant::Type::kString: {
      std::optional<std::string> digits = CanonicalNumber(value.ToString());
      int32_t whole = 0;
      // Digits alone are not enough: "2147483648" has a canonical form but overflows here and
      // falls to the throw.
      if (digits && text::TryStrToInt32(*digits, whole)) return whole;
      break;
    }
    default:
      break;
  }
  throw ConversionError(Quoted(value) + " is not a whole number");
}

std::optional<double> ReadNumber(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::kUnassigned:
    case Variant::Type::kNull:
      return std::nullopt;
    case Variant::Type::kInteger:
    case Variant::Type::kFloat:
    case Variant::Type::kCurrency:
      if (std::isfinite(value.ToDouble())) return value.ToDouble();
      break;
    case Variant::Type::kString: {
      double number = 0;
      // An infinity must stop here, since the floor test in RequiredNumber would let it through.
      if (text::TryStrToFloat(value.ToString(), number) && std::isfinite(number)) return number;
      break;
    }
    default:
      break;
  }
  throw ConversionError(Quoted(value) + " is not a number");
}

std::vector<ItemRow> ReadItemRows(const db::TMemTable& table) {
  // Columns first, so that a table without one fails the same way with or without rows.
  for (const char* column : {"CLI_COD", "PED_COD_CENTRAL", "PRO_COD", "VDD_COD", "ITM_QUANTIDADE",
                             "ITM_PRECO_UNITARIO", "ITM_TOTAL_LIQUIDO", "ITM_COD"}) {
    // Called only for the Error it raises; the index is dropped.
    table.FieldIndex(column);
  }
  const int promotion = table.FindField("PROMOCAO");
  std::vector<ItemRow> items;
  std::map<std::pair<std::string, int32_t>, size_t> keys;  // an order's ITM_COD: its row
  for (size_t i = 0; i < table.RecordCount(); ++i) {
    // The index still counts the skipped row, so later items keep their place in the upload: row 3
    // stays 3 when row 2 is deleted.
    if (table.RowDeleted(i)) continue;
    const ItemReader read(table, i);
    ItemRow item;
    item.row = i + 1;
    item.codcli = read.RequiredWhole("CLI_COD");
    item.numped = read.OrderNumber("PED_COD_CENTRAL");
    item.codprod = read.RequiredWhole("PRO_COD");
    item.codfunc = read.RequiredWhole("VDD_COD");
    item.qt = read.RequiredNumber("ITM_QUANTIDADE", 0, false);
    item.punit = read.RequiredNumber("ITM_PRECO_UNITARIO", 0, true);
    item.vlliq = read.RequiredNumber("ITM_TOTAL_LIQUIDO", 0, true);
    item.numitem = read.RequiredWhole("ITM_COD");
    item.promocao =
        promotion < 0 ? Variant::Null() : table.Value(i, static_cast<size_t>(promotion));
    if (!item.promocao.IsEmpty()) item.promocao = item.promocao.ToString();
    // On a repeat emplace keeps the first entry, so at->second is the earlier row for the message.
    // The key copies numped, because item is still needed below.
    auto [at, added] = keys.emplace(std::pair(item.numped, item.numitem), item.row);
    if (!added) {
      read.Fail("ITM_COD", std::to_string(item.numitem) + " repeats row " +
                               std::to_string(at->second) + " of order " + item.numped);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace velmora::orders
