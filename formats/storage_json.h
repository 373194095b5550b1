// The loader of the JSON storage documents in which the sales app uploads whole tables
// (the "FDBS" document): an optional "FDBS" wrapper with its "Version", the manager, one
// table with its columns and rows, an optional update journal. Members come in a fixed
// order, their names in any letter case; a member out of order is not recognised.
//
// The document is read as it streams by (json_pull_reader.h) straight into the table, and
// a row keeps only the values it gives, so memory follows the document, not its rows x
// columns. A row with both "Original" and "Current" values reads "Current". A row whose
// "RowState" is "Deleted" is loaded with its values and marked (TMemTable::RowDeleted).
//
// Values by column "DataType": Boolean true or false; SByte, Int16, Int32, Int64, Byte,
// UInt16, UInt32, UInt64 decimal integers within the type's range (UInt64 values above
// the signed range are kept exact, as Variant::UInt64 keeps them); Single,
// Double, Extended, Currency, BCD, FmtBCD decimal numbers with a point; Date "yyyymmdd",
// Time "hhnnss", DateTime and DateTimeStamp either of "yyyymmdd" and "yyyymmddThhnnss",
// all of them real moments; the ANSI texts (AnsiString, Memo, HMemo) as the 8-bit code
// page holds them; ByteString, Blob, HBlob, HBFile two hexadecimal digits a byte; other
// types as text. A "DataType", "RowState" or "RowPriorState" name that the format does not
// list is an error.
#pragma once

#include <string_view>

#include "platform/db/mem_table.h"
#include "platform/memory_stream.h"

namespace velmora::formats {

// Closes the table and loads the document into it, positioned on the first row. Raises
// Error("[FDBS] ...") when the document is malformed; the table is then closed.
void LoadFromJSONStorage(db::TMemTable& table, std::string_view document);
// The same for the whole of a stream, whatever its position.
inline void LoadFromJSONStorage(db::TMemTable& table, const MemoryStream& stream) {
  LoadFromJSONStorage(table, stream.Bytes());
}

}  // namespace velmora::formats
