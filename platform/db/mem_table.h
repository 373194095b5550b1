// TMemTable: an in-memory table. It loads the upload documents of the sales app (the
// database access layer's JSON storage format, the "FDBS" document) and keeps a binary
// storage of its own that LoadFromBinary reads back. One table per request thread.
#pragma once

#include <string_view>

#include "platform/db/dataset.h"
#include "platform/memory_stream.h"

namespace velmora::db {

class TMemTable : public DataSet {
 public:
  // Loads a JSON storage document (an optional "FDBS" wrapper, the manager, one table with
  // its columns and rows). Raises Error("[FDBS] ...") when the document is malformed; the
  // table is then closed.
  void LoadFromJSONStorage(std::string_view document);
  void LoadFromStream(MemoryStream& stream) { LoadFromJSONStorage(stream.Bytes()); }

  // The binary storage of this layer: fields and rows as they are.
  void SaveToBinary(MemoryStream& stream) const;
  void LoadFromBinary(MemoryStream& stream);
};

// The field type of a storage "DataType" name ("Int32", "AnsiString"...), ftUnknown when
// the name is none of them.
FieldType StorageDataType(std::string_view name);

}  // namespace velmora::db
