// Reflected rows: an insert or update of an update batch written through the rows of its
// select (or of its filtered table), so that what the database stored comes back to the
// client as the row's reflection. In a massive cache the keys of the rows are also recorded
// in, and looked up from, the cache's key reply table.
#pragma once

#include <string>

#include "platform/db/query.h"
#include "pooler/key_replies.h"
#include "pooler/massive_buffer.h"

namespace velmora::pooler {

class TRESTDriver;

struct ReflectedRow {
  // `rows` open on the line's select or filtered table; `table` the name statements write
  // the row to (as the select names it).
  db::TDBQuery& rows;
  std::string table;
  TRESTDriver& driver;  // asked for sequence values
  // A massive cache's key reply table, or none.
  TMassiveReply* replies = nullptr;
};

// Writes the buffer's current line (mmInsert or mmUpdate) through `row.rows` and returns its
// reflection, empty when the batch carries no bookmark or nothing differs from what the
// client sent. Raises Error "Record not found to update..." for an update whose row is not
// there, ConversionError for a value the column cannot take, and the database's failure.
std::string WriteReflectedRow(const ReflectedRow& row, const TMassiveDatasetBuffer& buffer);

}  // namespace velmora::pooler
