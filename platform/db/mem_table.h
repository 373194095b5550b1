// TMemTable: an in-memory table, the dataset the sales app's uploads are loaded into (the
// loader of their JSON storage documents is formats/storage_json.h). It keeps a binary
// storage of its own that LoadFromBinary reads back. One table per request thread.
#pragma once

#include <vector>

#include "platform/db/dataset.h"
#include "platform/memory_stream.h"

namespace velmora::db {

class TMemTable : public DataSet {
 public:
  void Close() override;

  // Rows that the loaded document marks as deleted (a delta's rows the sender no longer
  // means): they stay in the table, marked, for the reader to skip. The binary storage does
  // not keep the mark.
  bool RowDeleted(size_t row) const;
  // For loaders: marks the last row appended. REQUIRES: a row.
  void MarkLastRowDeleted();

  // The binary storage of this layer: fields and rows as they are.
  void SaveToBinary(MemoryStream& stream) const;
  // Raises StreamError when the stream holds no binary storage; the table is then closed.
  void LoadFromBinary(MemoryStream& stream);

 private:
  std::vector<size_t> deletedRows_;  // ascending
};

}  // namespace velmora::db
