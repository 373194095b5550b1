// The rows of the app's uploads read and checked before anything is stored. A value is read
// as its column's type or refused: a whole number is never rounded ("101.5" is no product
// code), a text that is no number is no quantity, a null is no value. A refusal is an Error
// that names the upload's table, the row (counted from 1, as the app lists them) and the
// column:
//   DSPedidosItens row 2, PRO_COD: "101.5" is not a whole number
// Pure functions of the loaded table; no database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/mem_table.h"
#include "platform/variant.h"

namespace velmora::orders {

// Raises the refusal of a value: Error(table + " row " + row + ", " + column + ": " + why).
[[noreturn]] void Refuse(std::string_view table, size_t row, std::string_view column,
                         const std::string& why);

// A value as a whole number within 32 bits: an integer, a float without a fraction, or a
// text of digits with an optional sign and blanks around it. Nothing for a null. Raises
// ConversionError("\"x\" is not a whole number") for anything else.
std::optional<int32_t> ReadWhole(const Variant& value);
// A value as a number: an integer or float, or a text in the server's regional format.
// Nothing for a null. Raises ConversionError("\"x\" is not a number") for anything else.
std::optional<double> ReadNumber(const Variant& value);

// The values of one row of an upload's table, each read as its column's type (ReadWhole,
// ReadNumber); a value that is none is refused in the name of the table (`table`, as in
// "DSPedidos"), the row and the column. A null gives nothing. Raises Error("Field 'X' not
// found") for a column the table lacks. REQUIRES: `index` < the table's rows; the table
// outlives the reader.
class UploadRowReader {
 public:
  UploadRowReader(const db::TMemTable& rows, std::string_view table, size_t index)
      : rows_(rows), table_(table), index_(index) {}

  const Variant& Value(std::string_view column) const;
  std::optional<int32_t> Whole(std::string_view column) const;
  std::optional<double> Number(std::string_view column) const;
  [[noreturn]] void Fail(std::string_view column, const std::string& why) const {
    Refuse(table_, index_ + 1, column, why);
  }

 private:
  const db::TMemTable& rows_;
  std::string_view table_;
  size_t index_;
};

// One item of an item upload (DSPedidosItens) as it is stored.
struct ItemRow {
  size_t row = 0;      // in the upload, from 1
  std::string numped;  // PED_COD_CENTRAL in its canonical digits
  int32_t codcli = 0;
  int32_t codprod = 0;
  int32_t codfunc = 0;
  int32_t numitem = 0;  // ITM_COD: the item's key within its order
  // ITM_QUANTIDADE (above 0), ITM_PRECO_UNITARIO and ITM_TOTAL_LIQUIDO (not below 0), as the
  // decimal texts with a point that the statements cast.
  std::string qt;
  std::string punit;
  std::string vlliq;
  Variant promocao;  // PROMOCAO: a text, or null (also when the upload has no such column)
};

// The items of the loaded upload, rows marked as deleted left out. Every value but PROMOCAO
// is required; an order's ITM_COD may occur once. Raises the refusal of the first value
// that fails, or Error("Field 'X' not found") for a column the table lacks.
std::vector<ItemRow> ReadItemRows(const db::TMemTable& table);

}  // namespace velmora::orders
