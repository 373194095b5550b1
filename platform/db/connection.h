// TDBConnection: one connection to a MySQL-compatible server, configured by a driver name
// and an ordered list of name=value parameters (Server, Port, Database, User_Name,
// Password, CharacterSet, ConnectTimeout and ReadTimeout in seconds: 10 and none by default;
// the read time-out also bounds writes; StatementTimeout: seconds the server lets one statement
// of this connection run before it stops it, none by default). A configured Port always
// connects over TCP, also to "localhost"; without one the client's defaults apply (localhost:
// its Unix socket). Connect and disconnect events may fire on any thread. One connection is
// used by one request thread at a time; no locks. Passwords are never included in error texts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

class TConnectionPool;

class TDBConnection {
 public:
  TDBConnection();
  ~TDBConnection();  // closes
  TDBConnection(const TDBConnection&) = delete;
  TDBConnection& operator=(const TDBConnection&) = delete;

  std::string DriverName = "MySQL";
  // "name=value" lines; names compared without letter case.
  std::vector<std::string> Params;
  bool LoginPrompt = false;
  // When on, every statement run by ExecSQL or Execute commits on its own, also inside a
  // transaction (which goes on after it).
  bool AutoCommitUpdates = false;

  // When set, Open takes a kept link of the same parameters from it before logging in anew,
  // and Close gives the link back to it; the connect and disconnect events fire all the
  // same. The pool outlives the connection.
  TConnectionPool* Pool = nullptr;

  std::function<void(TDBConnection&)> AfterConnect;
  std::function<void(TDBConnection&)> AfterDisconnect;

  // The value of a parameter line, or empty.
  std::string Param(std::string_view name) const;
  // Replaces the first line of that name, or appends one.
  void SetParam(std::string_view name, std::string_view value);

  // Raises velmora::Error with the server's message when the connection cannot open, or
  // when the server refuses the statement time-out.
  void Open();
  void Close();
  bool Connected() const;

  void StartTransaction();
  void Commit();
  void Rollback();
  // The server's word: false again after COMMIT, ROLLBACK or a statement that commits
  // implicitly.
  bool InTransaction() const;

  // Runs a statement without parameters; the number of rows it changed.
  int64_t ExecSQL(std::string_view sql);
  // The generated key of the last insert.
  uint64_t LastInsertId() const;

  // Metadata lists. Table names are those of base tables (no views, sequences or temporary
  // tables): plain for the connection's own database, "schema.table" for the other schemas
  // the user has a right on (never the server's own), as DBTable, GetFieldNames and
  // GetKeyFieldNames take them (SplitTableName, table.h).
  std::vector<std::string> GetTableNames();
  std::vector<std::string> GetFieldNames(std::string_view table);
  std::vector<std::string> GetKeyFieldNames(std::string_view table);

  // The client handle (a MYSQL*), for the query classes of this layer only.
  void* Handle();
  // The client's last error as a DatabaseError (db_error.h) with its number.
  [[noreturn]] void RaiseLastError(std::string_view what);

  // Prepared statements (MYSQL_STMT*) kept on this link for the next run of the same text,
  // for the query classes of this layer only: a batch runs one text per row, and preparing
  // it again costs a round trip each time. TakeStatement hands a kept statement over (null
  // when there is none); KeepStatement takes one back after a run that succeeded, closing
  // the least recently kept beyond kKeptStatements. Closing the link closes them all.
  void* TakeStatement(std::string_view text);
  void KeepStatement(std::string text, void* statement);
  static constexpr size_t kKeptStatements = 16;

 private:
  void CloseKeptStatements();
  // The session's limit of StatementTimeout, on a link fresh or kept: a kept link's reset put
  // its session variables back to the server's, so the limit of one connection never reaches
  // the next one's.
  void LimitStatements(void* link);

  void* mysql_ = nullptr;
  // The pool's key and the database of the open link; constant while it is open.
  std::string poolKey_;
  std::string database_;
  struct KeptStatement {
    std::string text;
    void* statement;
  };
  std::vector<KeptStatement> kept_;  // least recently kept first
};

}  // namespace velmora::db
