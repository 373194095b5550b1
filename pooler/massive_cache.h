// The two caches a client queues and sends in one request. The massive cache (the
// `MassiveCache` parameter) is "[" + update batches joined by ", " + "]", applied in list
// order, master batches before their details; it is read once and each batch is then read
// into the one buffer the whole cache is applied with. The massive SQL cache (the
// `MassiveSQLCache` parameter) is "[" + items joined by ", " + "]", each item an object read
// by position: mode ("msqlQuery" or "msqlExecute"), SQL (base64), parameters (base64 of the
// list's JSON form, or of its binary variant when BinaryRequest is true), bookmark (base64,
// unused), BinaryRequest; further members are ignored. One request's objects; no locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dw_params.h"
#include "formats/enums.h"
#include "formats/json_reader.h"
#include "pooler/massive_buffer.h"

namespace velmora::pooler {

using formats::TMassiveSQLMode;

class MassiveCache {
 public:
  // Raises JsonParseError for a text that is no array, MassiveFormatError for an element
  // that is no object.
  explicit MassiveCache(std::string_view text);

  size_t BatchCount() const { return batches_.ElementCount(); }
  // Reads batch i (from 0) into the buffer, as TMassiveDatasetBuffer::FromJSON does; the
  // message of a batch that cannot be read names the batch. REQUIRES: i < BatchCount().
  void ReadBatch(size_t i, TMassiveDatasetBuffer& buffer) const;

 private:
  formats::TDWJSONArray batches_;
};

struct MassiveSQLItem {
  TMassiveSQLMode Mode = TMassiveSQLMode::msqlQuery;
  std::string SQL;                             // vertical tabs made blanks
  std::unique_ptr<formats::TDWParams> Params;  // an empty list when the item has none
  std::string Bookmark;
  bool BinaryRequest = false;
};

// Raises JsonParseError, or MassiveFormatError naming the item that cannot be read.
std::vector<MassiveSQLItem> ReadMassiveSQLCache(std::string_view text);

}  // namespace velmora::pooler
