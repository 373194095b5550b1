// libFuzzer target over the loader of uploaded storage documents. A document that loads is
// walked value by value, then the table is saved in its own binary form, loaded back and
// saved again: both saves must hold the same bytes.
#include "formats/storage_json.h"
#include "fuzz/fuzz_target.h"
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
