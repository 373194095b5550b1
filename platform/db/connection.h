// TDBConnection: one connection to a MySQL-compatible server, configured by a driver name
// and an ordered list of name=value parameters (Server, Port, Database, User_Name,
// Password, CharacterSet...). Connect and disconnect events may fire on any thread. One
// connection is used by one request thread at a time; no locks. Passwords are never
// included in error texts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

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
  // When on, every statement commits on its own even inside StartTransaction.
  bool AutoCommitUpdates = false;

  std::function<void(TDBConnection&)> AfterConnect;
  std::function<void(TDBConnection&)> AfterDisconnect;

  // The value of a parameter line, or empty.
  std::string Param(std::string_view name) const;
  // Replaces the first line of that name, or appends one.
  void SetParam(std::string_view name, std::string_view value);

  // Raises velmora::Error with the server's message when the connection cannot open.
  void Open();
  void Close();
  bool Connected() const;

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  // Runs a statement without parameters; the number of rows it changed.
  int64_t ExecSQL(std::string_view sql);
  // The generated key of the last insert.
  uint64_t LastInsertId() const;

  // Metadata lists.
  std::vector<std::string> GetTableNames();
  std::vector<std::string> GetFieldNames(std::string_view table);
  std::vector<std::string> GetKeyFieldNames(std::string_view table);

  // The client handle (a MYSQL*), for the query classes of this layer only.
  void* Handle();
  // The client's last error as an Error (reconnect hint included when the link was lost).
  [[noreturn]] void RaiseLastError(std::string_view what);

 private:
  void* mysql_ = nullptr;
  bool inTransaction_ = false;
};

}  // namespace velmora::db
