// libFuzzer target over the loader of uploaded storage documents. A document that loads is
// walked value by value, then the table is saved in its own binary form, loaded back and
// saved again: both saves must hold the same bytes. The loaded table is also read as an
// item upload: each item it gives holds an order number in its plain digits, a quantity
// above 0 and prices not below 0.
#include <cstdlib>

#include "formats/storage_json.h"
#include "fuzz/fuzz_target.h"
#include "orders/upload_rows.h"
#include "platform/db/mem_table.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  db::TMemTable table;
  try {
    formats::LoadFromJSONStorage(table, Text(data, size));
  } catch (const Error&) {
    Require(!table.Active(), "a document that fails to load leaves the table open");
    return 0;
  }
  for (table.First(); !table.Eof(); table.Next()) {
    for (size_t f = 0; f < table.FieldCount(); ++f) table.FieldValue(f);
  }
  try {
    for (const orders::ItemRow& item : orders::ReadItemRows(table)) {
      const std::string_view digits = std::string_view(item.numped).substr(item.numped[0] == '-');
      Require(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                  (digits == "0" || digits[0] != '0'),
              "an item's order number is not in its plain digits", item.numped);
      Require(std::strtod(item.qt.c_str(), nullptr) > 0, "an item's quantity is not above 0",
              item.qt);
      Require(std::strtod(item.punit.c_str(), nullptr) >= 0 &&
                  std::strtod(item.vlliq.c_str(), nullptr) >= 0,
              "an item's price is below 0", item.punit + " " + item.vlliq);
    }
  } catch (const Error&) {
    // Not an item upload, or one the service refuses.
  }
  MemoryStream saved;
  table.SaveToBinary(saved);
  saved.SetPosition(0);
  db::TMemTable again;
  again.LoadFromBinary(saved);
  MemoryStream resaved;
  again.SaveToBinary(resaved);
  Require(resaved.Bytes() == saved.Bytes(), "a loaded table saves differently after a reload");
  return 0;
}
