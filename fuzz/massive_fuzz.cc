// libFuzzer target over the readers of the pooler's outside input: update batches, massive
// caches and massive SQL caches. Every input goes to every reader, so one corpus serves all
// and a mutation of one format can wander into another. A reader that cannot read an input
// must raise velmora::Error; a crash, a sanitizer report, a hang, a leak or any other
// exception is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "pooler/massive_buffer.h"
#include "pooler/massive_cache.h"

namespace velmora::pooler {
namespace {

// Walks a batch read without an error the way the driver's line loop does, touching every
// value through the accessors the driver binds with.
void Walk(TMassiveDatasetBuffer& buffer) {
  for (const TMassiveField& field : buffer.Fields()) buffer.MasterFieldOf(field.Name);
  buffer.BookmarkField();
  for (buffer.First(); !buffer.Eof(); buffer.Next()) {
    const TMassiveLine& line = buffer.CurrentLine();
    buffer.MassiveMode();
    for (const TMassiveValue& value : line.Values) {
      value.Value();
      value.IsNullOrNullWord();
    }
    for (const TMassiveValue& value : line.PrimaryValues) value.Value();
    for (const std::string& name : line.ChangedFields) buffer.FieldByName(name);
    if (line.Params) line.Params->Count();
  }
}

void ReadBatch(std::string_view text) {
  TMassiveDatasetBuffer buffer;
  buffer.FromJSON(text);
  Walk(buffer);
}

// Every batch into one buffer, as the massive cache applies them; a batch that fails leaves
// the buffer to the next one, which is a state worth reaching too.
void ReadCache(std::string_view text) {
  MassiveCache cache(text);
  TMassiveDatasetBuffer buffer;
  for (size_t i = 0; i < cache.BatchCount(); ++i) {
    try {
      cache.ReadBatch(i, buffer);
      Walk(buffer);
    } catch (const Error&) {
    }
  }
}

void ReadSQLCache(std::string_view text) {
  for (const MassiveSQLItem& item : ReadMassiveSQLCache(text)) item.Params->Count();
}

// The readers every input goes to. OpenDatasets' request lines belong here too: when the
// driver offers their reader as a function of a text, add it to this list (and its seeds
// are already in the corpus, see massive_seeds.cc).
constexpr void (*kReaders[])(std::string_view) = {ReadBatch, ReadCache, ReadSQLCache};

}  // namespace
}  // namespace velmora::pooler

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto read : velmora::pooler::kReaders) {
    try {
      read(text);
    } catch (const velmora::Error&) {
    }
  }
  return 0;
}
