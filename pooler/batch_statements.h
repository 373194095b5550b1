// The statement each line of an update batch becomes, and how its parameters are bound.
// Table and field names go into the text as the batch gives them; values always travel as
// bound parameters. Old key values bind the "DWKEY_" parameters of updates; inside a massive
// cache they are first looked up among the keys the database gave earlier rows.
#pragma once

#include <string>

#include "platform/db/query.h"
#include "pooler/key_replies.h"
#include "pooler/massive_buffer.h"

namespace velmora::pooler {

// The statement of `line`: INSERT, UPDATE or DELETE, the line's own SQL for mmExec, and for
// reflected inserts and updates the select the row is written through. Raises Error
// "Invalid insert, table %s no have keys defined to use in Reflect Changes..." for a
// reflected insert into a batch without key fields.
std::string LineStatement(const TMassiveDatasetBuffer& buffer, const TMassiveLine& line);

// The condition on the key fields: "WHERE k = :DWKEY_k AND ..." (`oldKeys`) or
// "WHERE k = :k AND ..."; `where` and `conjunction` spell its words.
std::string KeyCondition(const TMassiveDatasetBuffer& buffer, bool oldKeys,
                         const std::string& where = "WHERE ",
                         const std::string& conjunction = " AND ");

// Whether an update line carries an old value, not null, for every key field of a batch that
// has key fields: without one the line names no row.
bool HasOldKeys(const TMassiveDatasetBuffer& buffer, const TMassiveLine& line);

// The key replies a massive cache binds old keys through: the table and the tag to look in.
struct KeyReplyLookup {
  const TMassiveReply* replies = nullptr;
  std::string tag;
};

// Binds every parameter `query` declares from the line: an mmExec line's from its parameter
// list; "DWKEY_" parameters from the old key values; the others from the field of the same
// name. Raises ConversionError for a value its type cannot take.
void BindLine(db::TDBQuery& query, const TMassiveDatasetBuffer& buffer, const TMassiveLine& line,
              const KeyReplyLookup& keys = {});

}  // namespace velmora::pooler
