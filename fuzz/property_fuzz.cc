// libFuzzer target over the property list stream of a query parameter. A list that reads
// is written again; that stream must read to a parameter that writes the same bytes.
#include "formats/property_persist.h"
#include "fuzz/fuzz_target.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  using formats::TPropertyPersist;
  db::QueryParam param;
  MemoryStream input{std::string(Text(data, size))};
  try {
    TPropertyPersist::LoadFromStream(param, input);
  } catch (const Error&) {
    return 0;
  }
  MemoryStream written;
  TPropertyPersist::SaveToStream(param, written);
  written.SetPosition(0);
  db::QueryParam again;
  try {
    TPropertyPersist::LoadFromStream(again, written);
  } catch (const Error&) {
    Require(false, "the written property list does not read");
  }
  MemoryStream rewritten;
  TPropertyPersist::SaveToStream(again, rewritten);
  Require(rewritten.Bytes() == written.Bytes(), "the written property list reads to another");
  return 0;
}
