// TRESTDriverMySQL: the pooler's driver over a MySQL connection (the data module's own). It
// runs what the pooler commands ask on that connection, with the connection-state rule of
// every operation: a connection that was closed is opened for the work and closed again
// after success; after a failure it is closed. Connection definitions sent by a client are
// honoured only for MySQL databases on the servers of `AllowedServers`. The pooler's commands
// (PrepareConnection) connect with the pooler's own login and statement limit; server code
// that calls the driver directly keeps the connection's login.
//
// The update batches and the massive cache are applied by pooler/apply_updates.h, the massive
// SQL cache in massive_sql_cache.cc. The command ApplyUpdates_MassiveCacheTB is dispatched
// like the others, but this driver keeps the base's operation, which raises "...is not
// implemented by this driver": the command answers Error with that message and changes no row.
#pragma once

#include <exception>
#include <vector>

#include "pooler/pooler_settings.h"
#include "pooler/rest_driver.h"

namespace velmora::pooler {

class TRESTDriverMySQL : public TRESTDriver {
 public:
  explicit TRESTDriverMySQL(std::string name) : TRESTDriver(std::move(name)) {}

  db::TDBConnection* Connection = nullptr;
  // The database servers connection definitions may name; empty: none.
  std::vector<DatabaseServer> AllowedServers;
  // The login of the pooler's commands; an empty user keeps the connection's own. Connection
  // definitions a client sends name their own login instead.
  std::string UserName;
  std::string Password;
  // Seconds the database lets a statement of a pooler command run; 0: no limit.
  int StatementTimeout = 0;

  bool ConnectionSet() const override { return Connection != nullptr; }
  int32_t GetGenID(db::TDBQuery& query, const std::string& genName) override;

  std::unique_ptr<formats::TJSONValue> ApplyUpdates(const std::string& massive,
                                                    const std::string& sql, TDWParams* params,
                                                    bool& error, std::string& messageError,
                                                    int64_t& rowsAffected) override;
  std::unique_ptr<formats::TJSONValue> ApplyUpdates_MassiveCache(
      const std::string& massiveCache, bool& error, std::string& messageError) override;
  std::unique_ptr<formats::TJSONValue> ProcessMassiveSQLCache(const std::string& massiveSQLCache,
                                                              bool& error,
                                                              std::string& messageError) override;
  std::unique_ptr<formats::TJSONValue> ApplyUpdatesTB(const std::string& massive, TDWParams* params,
                                                      bool& error, std::string& messageError,
                                                      int64_t& rowsAffected) override;

  std::string ExecuteCommandTB(const std::string& tablename, bool& error, std::string& messageError,
                               std::unique_ptr<MemoryStream>& binaryBlob,
                               const CommandFlags& flags) override;
  std::string ExecuteCommandTB(const std::string& tablename, TDWParams& params, bool& error,
                               std::string& messageError, std::unique_ptr<MemoryStream>& binaryBlob,
                               const CommandFlags& flags) override;
  std::string ExecuteCommand(const std::string& sql, bool& error, std::string& messageError,
                             std::unique_ptr<MemoryStream>& binaryBlob, int64_t& rowsAffected,
                             const CommandFlags& flags) override;
  std::string ExecuteCommand(const std::string& sql, TDWParams& params, bool& error,
                             std::string& messageError, std::unique_ptr<MemoryStream>& binaryBlob,
                             int64_t& rowsAffected, const CommandFlags& flags) override;
  int64_t InsertMySQLReturnID(const std::string& sql, bool& error,
                              std::string& messageError) override;
  int64_t InsertMySQLReturnID(const std::string& sql, TDWParams& params, bool& error,
                              std::string& messageError) override;
  void ExecuteProcedure(const std::string& procName, TDWParams& params, bool& error,
                        std::string& messageError) override;
  void ExecuteProcedurePure(const std::string& procName, bool& error,
                            std::string& messageError) override;
  std::unique_ptr<formats::TJSONValue> OpenDatasets(const std::string& linesDataset, bool& error,
                                                    std::string& messageError) override;
  void GetTableNames(std::vector<std::string>& names, bool& error,
                     std::string& messageError) override;
  void GetFieldNames(const std::string& tableName, std::vector<std::string>& names, bool& error,
                     std::string& messageError) override;
  void GetKeyFieldNames(const std::string& tableName, std::vector<std::string>& names, bool& error,
                        std::string& messageError) override;
  void GetProcNames(std::vector<std::string>& names, bool& error,
                    std::string& messageError) override;
  void GetProcParams(const std::string& procName, std::vector<std::string>& names, bool& error,
                     std::string& messageError) override;

  std::unique_ptr<db::TDBConnection> CreateConnection(const TConnectionDefs* definitions) override;
  // Gives the connection the pooler's login and statement limit, then the definitions (see
  // TRESTDriver). A connection that was open with other parameters is closed first, so that
  // the next connect uses them; the pool keeps links of other logins apart.
  void PrepareConnection(TConnectionDefs* definitions) override;
  void Close() override;

  // Rows as dataset JSON under "RESULTDATA", and a string value, in the driver's encoding.
  std::unique_ptr<formats::TJSONValue> DatasetValue(db::DataSet& rows) const;
  std::unique_ptr<formats::TJSONValue> StringValue(const std::string& text, bool encode) const;

 private:
  db::StringOptions QueryOptions() const { return {StrsTrim, StrsEmpty2Null, StrsTrim2Len}; }
  // Points `connection` at the database the definitions describe, or raises when they
  // are refused.
  void ApplyDefinitions(db::TDBConnection& connection, TConnectionDefs& definitions);
  std::string RunStatement(const std::string& sql, TDWParams* params, bool& error,
                           std::string& messageError, std::unique_ptr<MemoryStream>& binaryBlob,
                           int64_t& rowsAffected, const CommandFlags& flags);
  // A statement's or table's failure: the flag and message set, the transaction rolled back,
  // and the status object as the text result.
  std::string Failed(const std::exception& failure, bool& error, std::string& messageError) const;
  std::string OpenTable(const std::string& tablename, TDWParams* params, bool& error,
                        std::string& messageError, std::unique_ptr<MemoryStream>& binaryBlob,
                        const CommandFlags& flags);
  int64_t InsertReturningKey(const std::string& sql, TDWParams* params, bool& error,
                             std::string& messageError);
  // A metadata list read on the connection with the connection-state rule.
  template <class Read>
  void ReadNames(std::vector<std::string>& names, bool& error, std::string& messageError,
                 const Read& read);
  // Rows as the request asks for them: the JSON text, or (binary) nothing and `binaryBlob`.
  std::string Rows(db::DataSet& rows, const CommandFlags& flags,
                   std::unique_ptr<MemoryStream>& binaryBlob) const;
  std::string DatasetJSON(db::DataSet& rows) const;
  // The JSON text of a string value in the driver's encoding.
  std::string StringValueJSON(const std::string& text, bool encode) const;
};

}  // namespace velmora::pooler
