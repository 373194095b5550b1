#include "platform/db/connection.h"

#include <mysql.h>
#include <mysqld_error.h>

#include "platform/blocking.h"
#include "platform/db/connection_pool.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/statement_canceller.h"
#include "platform/db/table.h"
#include "platform/error.h"
#include "platform/metrics/service_metrics.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::db {
namespace {

MYSQL* M(void* handle) { return static_cast<MYSQL*>(handle); }

// A time-out parameter's seconds; `fallback` when it is empty or no positive number.
unsigned Seconds(const std::string& text, unsigned fallback) {
  int32_t seconds = 0;
  if (!text::TryStrToInt32(text::Trim(text), seconds) || seconds <= 0) return fallback;
  return static_cast<unsigned>(seconds);
}

}  // namespace

TDBConnection::TDBConnection() = default;

TDBConnection::~TDBConnection() {
  try {
    Close();
  } catch (...) {
    // A failing disconnect handler never escapes a destructor.
  }
}

// The first line with the name wins, and the value starts after the first "=", so Password=a=b
// gives a=b. A missing name and an empty value look the same to the caller.
std::string TDBConnection::Param(std::string_view name) const {
  for (const std::string& line : Params) {
    size_t eq = line.find('=');
    if (eq != std::string::npos &&
        text::EqualsIgnoreCase(std::string_view(line).substr(0, eq), name)) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

void TDBConnection::SetParam(std::string_view name, std::string_view value) {
  std::string line = std::string(name) + "=" + std::string(value);
  for (std::string& existing : Params) {
    size_t eq = existing.find('=');
    if (eq != std::string::npos &&
        text::EqualsIgnoreCase(std::string_view(existing).substr(0, eq), name)) {
      existing = line;
      return;
    }
  }
  Params.push_back(line);
}

void TDBConnection::Open() {
  if (mysql_) return;
  std::string charset = Param("CharacterSet");
  if (charset.empty()) charset = "utf8mb4";
  std::string host = Param("Server");
  if (host.empty()) host = "localhost";
  std::string portText = text::Trim(Param("Port"));
  std::string user = Param("User_Name");
  std::string password = Param("Password");
  database_ = Param("Database");
  if (Pool) {
    poolKey_.clear();
    std::string connectTimeout = Param("ConnectTimeout"), readTimeout = Param("ReadTimeout");
    for (const std::string* part : {&host, &portText, &database_, &user, &password, &charset,
                                    &connectTimeout, &readTimeout}) {
      poolKey_ += *part;
      poolKey_ += '\0';
    }
    if (void* link = Pool->Take(poolKey_)) {
      LimitStatements(link);
      mysql_ = link;
      metrics::DbLinksInUse().Add(1);
      if (AfterConnect) AfterConnect(*this);
      return;
    }
  }
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw Error("Out of memory opening a database connection");
  mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
  // Time-outs in seconds: a database that is down or hung fails the work after them instead
  // of holding the request's thread (0 for reads and writes: no limit).
  unsigned connectTimeout = Seconds(Param("ConnectTimeout"), 10);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  if (unsigned readTimeout = Seconds(Param("ReadTimeout"), 0); readTimeout > 0) {
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &readTimeout);
  }
  int32_t port = 0;
  if (!portText.empty() && !text::TryStrToInt32(portText, port)) port = 0;
  if (port > 0) {
    // The client takes "localhost" for its default Unix socket and ignores the port; a
    // configured port means that server's TCP port, whatever the host is called.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  }
  BlockingScope waiting;
  if (!mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(),
                          database_.empty() ? nullptr : database_.c_str(),
                          static_cast<unsigned>(port), nullptr, CLIENT_MULTI_RESULTS)) {
    DatabaseError error(mysql_error(m), mysql_errno(m));
    mysql_close(m);
    CountConnectError();
    throw error;
  }
  LimitStatements(m);
  mysql_ = m;
  metrics::DbLinksInUse().Add(1);
  metrics::DbLogins().Add();
  if (AfterConnect) AfterConnect(*this);
}

void TDBConnection::Close() {
  if (!mysql_) return;
  BlockingScope waiting;
  if (Pool && Pool->Reset(mysql_, database_)) {
    CloseKeptStatements();  // dropped on the server by the reset: no round trip each
    Pool->Give(poolKey_, mysql_);
    metrics::DbLinksReset().Add();
  } else {
    CloseKeptStatements();
    mysql_close(M(mysql_));
    if (Pool && Pool->Capacity() > 0) metrics::DbLinksDropped().Add();  // its reset failed
  }
  mysql_ = nullptr;
  metrics::DbLinksInUse().Add(-1);
  if (AfterDisconnect) AfterDisconnect(*this);
}

bool TDBConnection::Connected() const { return mysql_ != nullptr; }

void TDBConnection::LimitStatements(void* link) {
  const unsigned seconds = Seconds(Param("StatementTimeout"), 0);
  if (seconds == 0) return;
  const std::string limit = std::to_string(seconds);
  BlockingScope waiting;
  std::string sql = "SET SESSION max_statement_time=" + limit;
  if (mysql_query(M(link), sql.c_str()) != 0 &&
      mysql_errno(M(link)) == ER_UNKNOWN_SYSTEM_VARIABLE) {
    // MySQL names its limit otherwise, in milliseconds, and applies it to reads only.
    sql = "SET SESSION max_execution_time=" + limit + "000";
    mysql_query(M(link), sql.c_str());
  }
  if (mysql_errno(M(link)) != 0) {
    DatabaseError error(mysql_error(M(link)), mysql_errno(M(link)));
    mysql_close(M(link));
    CountConnectError();
    throw error;
  }
}

void* TDBConnection::TakeStatement(std::string_view text) {
  // Searches newest first. Removing the entry hands the statement to the caller, so no second
  // query can take it while it is in use; KeepStatement brings it back.
  for (size_t i = kept_.size(); i-- > 0;) {
    if (kept_[i].text == text) {
      void* statement = kept_[i].statement;
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
      return statement;
    }
  }
  return nullptr;
}

void TDBConnection::KeepStatement(std::string text, void* statement) {
  // Ownership passes in either way: without a link to keep it for, the statement is closed here.
  if (!mysql_) {
    mysql_stmt_close(static_cast<MYSQL_STMT*>(statement));
    return;
  }
  // Taking removes and keeping appends, so the front is the one unused for longest. With A, B, C
  // kept, taking and returning A gives B, C, A, and B is dropped first.
  if (kept_.size() >= kKeptStatements) {
    mysql_stmt_close(static_cast<MYSQL_STMT*>(kept_.front().statement));
    kept_.erase(kept_.begin());
  }
  kept_.push_back({std::move(text), statement});
}

void TDBConnection::CloseKeptStatements() {
  for (KeptStatement& k : kept_) mysql_stmt_close(static_cast<MYSQL_STMT*>(k.statement));
  kept_.clear();
}

void* TDBConnection::Handle() {
  if (!mysql_) Open();
  return mysql_;
}

void TDBConnection::RaiseLastError(std::string_view what) {
  std::string message = mysql_ ? mysql_error(M(mysql_)) : "Not connected";
  if (message.empty()) message = std::string(what) + " failed";
  const unsigned code = mysql_ ? mysql_errno(M(mysql_)) : 0;
  CountStatementError(code);
  throw DatabaseError(message, code);
}

void TDBConnection::StartTransaction() {
  BlockingScope waiting;
  RunningCall running(*this, Handle());
  if (mysql_query(M(mysql_), "START TRANSACTION") != 0) RaiseLastError("START TRANSACTION");
}

void TDBConnection::Commit() {
  if (!mysql_) return;
  BlockingScope waiting;
  RunningCall running(*this, mysql_);
  if (mysql_commit(M(mysql_)) != 0) RaiseLastError("COMMIT");
}

void TDBConnection::Rollback() {
  if (!mysql_) return;
  BlockingScope waiting;
  if (mysql_rollback(M(mysql_)) != 0) RaiseLastError("ROLLBACK");
}

bool TDBConnection::InTransaction() const {
  if (!mysql_) return false;
  // The server's own flag, from the status of the last reply: it also ends with statements
  // that commit implicitly (CREATE TABLE and the other DDL).
  unsigned status = 0;
  // A non-zero return means the status could not be read, which counts as no transaction.
  if (mariadb_get_infov(M(mysql_), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return status & SERVER_STATUS_IN_TRANS;
}

int64_t TDBConnection::ExecSQL(std::string_view sql) {
  TDBQuery q(this);
  q.SetSQL(sql);
  return q.ExecSQL();
}

uint64_t TDBConnection::LastInsertId() const { return mysql_ ? mysql_insert_id(M(mysql_)) : 0; }

namespace {

// The schema condition of a table's metadata: the name's own schema, or the connection's
// database for a plain name.
std::vector<std::string> FirstColumn(TDBConnection& c, std::string sql, std::string_view table) {
  const QualifiedName name = SplitTableName(table);
  if (const size_t at = sql.find("{schema}"); at != std::string::npos) {
    sql.replace(at, 8, name.schema.empty() ? "DATABASE()" : ":esquema");
  }
  TDBQuery q(&c);
  q.SetSQL(sql);
  if (auto* p = q.FindParam("tabela")) p->Value = name.table;
  if (auto* p = q.FindParam("esquema")) p->Value = name.schema;
  q.Open();
  std::vector<std::string> names;
  for (q.First(); !q.Eof(); q.Next()) names.push_back(q.FieldValue(0).ToString());
  return names;
}

}  // namespace

// The connection's database first, by plain name, then every other schema's tables the
// user has a right on (the server shows no others), qualified; the server's own schemas
// are left out, and so are schemas whose name holds a dot, which no qualified name could
// read back.
std::vector<std::string> TDBConnection::GetTableNames() {
  return FirstColumn(*this,
                     "SELECT CASE WHEN TABLE_SCHEMA = DATABASE() AND LOCATE('.', TABLE_NAME) "
                     "IN (0, 1) THEN TABLE_NAME ELSE CONCAT(TABLE_SCHEMA, '.', TABLE_NAME) END "
                     "FROM information_schema.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND "
                     "TABLE_SCHEMA NOT IN ('mysql', 'information_schema', "
                     "'performance_schema', 'sys') AND LOCATE('.', TABLE_SCHEMA) = 0 "
                     "ORDER BY TABLE_SCHEMA = DATABASE() DESC, TABLE_SCHEMA, TABLE_NAME",
                     {});
}

std::vector<std::string> TDBConnection::GetFieldNames(std::string_view table) {
  return FirstColumn(*this,
                     "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                     "{schema} AND TABLE_NAME = :tabela ORDER BY ORDINAL_POSITION",
                     table);
}

std::vector<std::string> TDBConnection::GetKeyFieldNames(std::string_view table) {
  return FirstColumn(*this,
                     "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE "
                     "TABLE_SCHEMA = {schema} AND TABLE_NAME = :tabela AND CONSTRAINT_NAME = "
                     "'PRIMARY' ORDER BY ORDINAL_POSITION",
                     table);
}

}  // namespace velmora::db
