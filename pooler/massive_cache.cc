/*
 * Turns the texts of the two caches into batches and statement items, with errors that say which
 * element failed. A massive cache is parsed and its elements checked for being objects at
 * construction, but a batch's content is read only when it is loaded into the caller's buffer. The
 * SQL cache is read whole in one call, so one bad item means that no items are returned.
 */
#include "pooler/massive_cache.h"

#include <algorithm>

#include "formats/enum_names.h"
#include "platform/text/strings.h"

namespace velmora::pooler {
namespace {

// "Invalid massive SQL cache, item 2", "Invalid massive cache, batch 2".
std::string ItemWhere(std::string_view what, size_t index) {
  // Messages count from 1 while the index counts from 0: index 1 reads as "item 2".
  return "Invalid massive " + std::string(what) + " " + std::to_string(index + 1);
}

TMassiveSQLMode ReadSQLMode(const formats::JsonElement& element, const std::string& where) {
  std::string_view name = element.StringView();
  for (TMassiveSQLMode mode : {TMassiveSQLMode::msqlQuery, TMassiveSQLMode::msqlExecute}) {
    // Letter case is ignored, so "MSQLQUERY" is taken as msqlQuery.
    if (text::EqualsIgnoreCase(name, formats::MassiveSQLMode(mode))) return mode;
  }
  throw MassiveFormatError(where + ": unknown mode \"" + element.AsText() + "\"");
}

MassiveSQLItem ReadSQLItem(const formats::JsonElement& element, size_t index) {
  const std::string where = ItemWhere("SQL cache, item", index);
  if (!element.IsObject()) throw MassiveFormatError(where + ": the item is not an object");
  formats::TDWJSONObject item = element.AsObject();
  // Members are read by position up to index 4, so fewer than five must be refused before the
  // first ValueAt. Names of members are not looked at.
  if (item.PairCount() < 5) {
    throw MassiveFormatError(where + ": the item has " + std::to_string(item.PairCount()) +
                             " members, at least 5 expected");
  }
  MassiveSQLItem out;
  out.Mode = ReadSQLMode(item.ValueAt(0), where);
  out.SQL = DecodeStrictStrings(item.ValueAt(1).AsText(), where + ", SQL");
  // Must follow the decoding, since the tabs are inside the encoded text. Each tab becomes one
  // blank, so the length stays the same.
  std::replace(out.SQL.begin(), out.SQL.end(), '\v', ' ');
  // The fifth member is read ahead of the third because it decides whether the parameters are read
  // as binary or as JSON.
  out.BinaryRequest = formats::StringToBoolean(item.ValueAt(4).AsText());
  out.Params =
      ReadMassiveParams(item.ValueAt(2).AsText(), out.BinaryRequest, where + ", parameters");
  out.Bookmark = DecodeStrictStrings(item.ValueAt(3).AsText(), where + ", bookmark");
  return out;
}

}  // namespace

MassiveCache::MassiveCache(std::string_view text) : batches_(text) {
  // Checking every element here lets ReadBatch call AsObject without a test of its own.
  for (size_t i = 0; i < batches_.ElementCount(); ++i) {
    if (!batches_.Element(i).IsObject()) {
      throw MassiveFormatError(ItemWhere("cache, batch", i) + ": the batch is not an object");
    }
  }
}

void MassiveCache::ReadBatch(size_t i, TMassiveDatasetBuffer& buffer) const {
  try {
    buffer.FromJSON(batches_.Element(i).AsObject());
  } catch (const MassiveFormatError& e) {
    // Only format errors get the batch number put in front; other exceptions pass through
    // unchanged.
    throw MassiveFormatError("Batch " + std::to_string(i + 1) +
                             " of the massive cache: " + e.what());
  }
}

std::vector<MassiveSQLItem> ReadMassiveSQLCache(std::string_view text) {
  formats::TDWJSONArray items(text);
  std::vector<MassiveSQLItem> out;
  out.reserve(items.ElementCount());
  for (size_t i = 0; i < items.ElementCount(); ++i) out.push_back(ReadSQLItem(items.Element(i), i));
  return out;
}

}  // namespace velmora::pooler
