// TMemTable: an in-memory table, the dataset the sales app's uploads are loaded into (the
// loader of their JSON storage documents is formats/storage_json.h). It keeps a binary
// storage of its own that LoadFromBinary reads back. One table per request thread.
#pragma once

#include "platform/db/dataset.h"
#include "platform/memory_stream.h"

namespace velmora::db {

class TMemTable : public DataSet {
 public:
  // The binary storage of this layer: fields and rows as they are.
  void SaveToBinary(MemoryStream& stream) const;
  // Raises StreamError when the stream holds no binary storage; the table is then closed.
  void LoadFromBinary(MemoryStream& stream);
};

}  // namespace velmora::db
