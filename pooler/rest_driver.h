// TRESTDriver: the base of the pooler's database drivers. A driver does the database work of
// the pooler commands on its connection: statements with and without parameters, whole
// tables, several queries at once, inserts that learn their key, metadata lists, update
// batches and caches. Each operation reports its failure through the error flag and message
// it is given (the flag is only ever set, never cleared) instead of raising, except where
// an operation says otherwise. A driver belongs to one data module, hence to one request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/dw_params.h"
#include "formats/enums.h"
#include "formats/json_value.h"
#include "pipeline/component.h"
#include "pipeline/connection_defs.h"
#include "pipeline/data_module.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/memory_stream.h"

namespace velmora::pooler {

using formats::TDWParams;
using pipeline::TConnectionDefs;

// What a statement is asked for besides its text.
struct CommandFlags {
  bool Execute = false;               // run it without a result set
  bool BinaryRequest = false;         // rows as a binary stream instead of JSON
  bool Metadata = false;              // carried, unused by the drivers here
  bool BinaryCompatibleMode = false;  // the binary-compatible stream, not our own storage
};

class TRESTDriver : public pipeline::Component {
 public:
  using Component::Component;

  // Handed to every query the driver opens (see db::StringOptions).
  bool StrsTrim = false;
  bool StrsEmpty2Null = false;
  bool StrsTrim2Len = false;
  // Whether texts inside JSON results travel as base64 (the request's encode-strings flag).
  bool EncodeStringsJSON = false;
  bool Compression = true;  // carried, not used by the driver
  formats::TEncodeSelect Encoding = formats::TEncodeSelect::esUtf8;
  int32_t CommitRecords = 100;  // rows applied between two commits of an update batch
  // On: a query's parameters come from its SQL text and the given ones are matched to them
  // by name; off: one statement parameter per given one. The commands leave it off.
  bool ParamCreate = false;

  // The data module whose update-batch hooks the batch operations call; none: no hooks.
  pipeline::TServerMethodDataModule* DataModule = nullptr;

  std::function<void(TConnectionDefs& definitions)> OnPrepareConnection;
  std::function<void(db::DBTable& table, TDWParams* params, const std::string& tableName)>
      OnTableBeforeOpen;
  std::function<void(db::TDBQuery& query, TDWParams* params)> OnQueryBeforeOpen;
  std::function<void(db::TDBQuery& query, TDWParams* params, const std::string& message)>
      OnQueryException;

  // The operations, in the order of the driver's slots.
  virtual bool ConnectionSet() const = 0;
  // The next value of a named sequence for a reflected insert; -1 when there is none.
  virtual int32_t GetGenID(db::TDBQuery& query, const std::string& genName) = 0;

  // Update batches and caches. A result value or none.
  virtual std::unique_ptr<formats::TJSONValue> ApplyUpdates(const std::string& massive,
                                                            const std::string& sql,
                                                            TDWParams* params, bool& error,
                                                            std::string& messageError,
                                                            int64_t& rowsAffected) = 0;
  virtual std::unique_ptr<formats::TJSONValue> ApplyUpdates_MassiveCache(
      const std::string& massiveCache, bool& error, std::string& messageError) = 0;
  virtual std::unique_ptr<formats::TJSONValue> ProcessMassiveSQLCache(
      const std::string& massiveSQLCache, bool& error, std::string& messageError) = 0;
  virtual std::unique_ptr<formats::TJSONValue> ApplyUpdatesTB(const std::string& massive,
                                                              TDWParams* params, bool& error,
                                                              std::string& messageError,
                                                              int64_t& rowsAffected) = 0;
  // Unlike the others it raises (Error "ApplyUpdates_MassiveCacheTB is not implemented by this
  // driver") unless a driver overrides it, and the MySQL driver does not; the command's guard
  // turns that into its Error and MessageError.
  virtual std::unique_ptr<formats::TJSONValue> ApplyUpdates_MassiveCacheTB(
      const std::string& massiveCache, bool& error, std::string& messageError);

  // A whole table, or a statement; the rows as a JSON text or, for a binary request, in
  // `binaryBlob`. `rowsAffected` is what the statement reports.
  virtual std::string ExecuteCommandTB(const std::string& tablename, bool& error,
                                       std::string& messageError,
                                       std::unique_ptr<MemoryStream>& binaryBlob,
                                       const CommandFlags& flags) = 0;
  virtual std::string ExecuteCommandTB(const std::string& tablename, TDWParams& params, bool& error,
                                       std::string& messageError,
                                       std::unique_ptr<MemoryStream>& binaryBlob,
                                       const CommandFlags& flags) = 0;
  virtual std::string ExecuteCommand(const std::string& sql, bool& error, std::string& messageError,
                                     std::unique_ptr<MemoryStream>& binaryBlob,
                                     int64_t& rowsAffected, const CommandFlags& flags) = 0;
  virtual std::string ExecuteCommand(const std::string& sql, TDWParams& params, bool& error,
                                     std::string& messageError,
                                     std::unique_ptr<MemoryStream>& binaryBlob,
                                     int64_t& rowsAffected, const CommandFlags& flags) = 0;
  // The key the database generated for the inserted row, or -1. Keys are 64-bit: a table's
  // AUTO_INCREMENT may pass 2^31 long before it runs out.
  virtual int64_t InsertMySQLReturnID(const std::string& sql, bool& error,
                                      std::string& messageError) = 0;
  virtual int64_t InsertMySQLReturnID(const std::string& sql, TDWParams& params, bool& error,
                                      std::string& messageError) = 0;
  virtual void ExecuteProcedure(const std::string& procName, TDWParams& params, bool& error,
                                std::string& messageError) = 0;
  virtual void ExecuteProcedurePure(const std::string& procName, bool& error,
                                    std::string& messageError) = 0;
  // Several queries in one request: a string value holding the list of their results.
  virtual std::unique_ptr<formats::TJSONValue> OpenDatasets(const std::string& linesDataset,
                                                            bool& error,
                                                            std::string& messageError) = 0;
  // Metadata lists; on a failure they hold what was read.
  virtual void GetTableNames(std::vector<std::string>& names, bool& error,
                             std::string& messageError) = 0;
  virtual void GetFieldNames(const std::string& tableName, std::vector<std::string>& names,
                             bool& error, std::string& messageError) = 0;
  virtual void GetKeyFieldNames(const std::string& tableName, std::vector<std::string>& names,
                                bool& error, std::string& messageError) = 0;
  virtual void GetProcNames(std::vector<std::string>& names, bool& error,
                            std::string& messageError) = 0;
  virtual void GetProcParams(const std::string& procName, std::vector<std::string>& names,
                             bool& error, std::string& messageError) = 0;

  // A new connection to the database that the definitions describe (the driver's own when
  // there are none). Raises when the definitions are refused.
  virtual std::unique_ptr<db::TDBConnection> CreateConnection(
      const TConnectionDefs* definitions) = 0;
  // Switches the connection to the database that a request's definitions describe, for
  // this request; nothing changes without definitions. Raises when they are refused.
  virtual void PrepareConnection(TConnectionDefs* definitions) = 0;
  virtual void Close() = 0;
};

}  // namespace velmora::pooler
