/*
 * Classifies exceptions by the number a DatabaseError carries, compared with the server's ER_ and
 * the client library's CR_ constants.
 */
#include "platform/db/db_error.h"

#include <errmsg.h>
#include <mysqld_error.h>

namespace velmora::db {
namespace {

// Other exceptions yield 0, which equals none of the constants tested below.
unsigned CodeOf(const std::exception& e) {
  const auto* error = dynamic_cast<const DatabaseError*>(&e);
  return error ? error->Code() : 0;
}

}  // namespace

bool IsTransactionConflict(const std::exception& e) {
  const unsigned code = CodeOf(e);
  return code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT || code == ER_CHECKREAD;
}

bool IsMissingTable(const std::exception& e) { return CodeOf(e) == ER_NO_SUCH_TABLE; }

bool IsLostConnection(const std::exception& e) {
  const unsigned code = CodeOf(e);
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == ER_CONNECTION_KILLED;
}

}  // namespace velmora::db
