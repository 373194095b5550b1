/*
 * Runs the pooler's statements, table reads, inserts, procedure calls and catalogue queries on one
 * shared MySQL connection, and turns the outcome into JSON text or a binary stream. Public
 * overloads narrow down to a few private workers, where a null parameter pointer means that the
 * caller gave none. The workers share one pattern: take a ConnectionState, do the work, and call
 * Restore as the last step of success. An exception goes no further than the worker; it becomes
 * the error flag, the message and a closed connection. PrepareConnection and CreateConnection are
 * different: a refused definition leaves them as an exception.
 */
#include "pooler/rest_driver_mysql.h"

#include <utility>

#include "formats/base64.h"
#include "formats/dataset_json.h"
#include "formats/enum_names.h"
#include "formats/json_reader.h"
#include "formats/status_text.h"
#include "platform/db/mem_table.h"
#include "platform/error.h"
#include "platform/text/strings.h"
#include "pooler/apply_updates.h"
#include "pooler/connection_state.h"
#include "pooler/param_binding.h"

namespace velmora::pooler {
namespace {

using db::TDBConnection;
using formats::TJSONValue;

}  // namespace

// The result is the next sequence value, or -1 when the driver has no sequences, the query has no
// connection, no row comes back or the statement fails. The caller gets no message that tells
// these cases apart.
int32_t TRESTDriverMySQL::GetGenID(db::TDBQuery& query, const std::string& genName) {
  // Sequences exist only on other database servers; this driver's connection has none, but
  // a connection given another driver name is asked the way that server is asked.
  std::string driver = text::UpperAscii(query.Connection ? query.Connection->DriverName : "");
  // The name is compared in upper case, so "pg" and "PG" choose the same branch. A null connection
  // gives an empty name and ends in the last branch.
  std::string sql;
  if (driver == "FB" || driver == "IB" || driver == "IBLITE") {
    sql = "select gen_id(" + genName + ", 1)GenID From rdb$database";
  } else if (driver == "PG") {
    sql = "select nextval('" + genName + "')GenID";
  } else {
    return -1;
  }
  try {
    // A separate query on the same connection leaves the caller's own statement and cursor
    // untouched.
    db::TDBQuery gen(query.Connection);
    gen.SetSQL(sql);
    gen.Open();
    return gen.IsEmpty() ? -1 : gen.FieldByName("GenID").ToInt32();
  } catch (const std::exception&) {
    return -1;
  }
}

// The driver hands itself to the shared batch code together with the caller's references, so the
// error flag, message and row count are filled in directly.
std::unique_ptr<TJSONValue> TRESTDriverMySQL::ApplyUpdates(const std::string& massive,
                                                           const std::string& sql,
                                                           TDWParams* params, bool& error,
                                                           std::string& messageError,
                                                           int64_t& rowsAffected) {
  return ApplyBatch(*this, massive, sql, params, error, messageError, rowsAffected);
}

std::unique_ptr<TJSONValue> TRESTDriverMySQL::ApplyUpdates_MassiveCache(
    const std::string& massiveCache, bool& error, std::string& messageError) {
  return ApplyMassiveCache(*this, massiveCache, error, messageError);
}

std::unique_ptr<TJSONValue> TRESTDriverMySQL::ApplyUpdatesTB(const std::string& massive,
                                                             TDWParams* params, bool& error,
                                                             std::string& messageError,
                                                             int64_t& rowsAffected) {
  return ApplyBatchToTable(*this, massive, params, error, messageError, rowsAffected);
}

// The null pointer passed here is what OnTableBeforeOpen receives as its parameters, so a hook has
// to allow for it.
std::string TRESTDriverMySQL::ExecuteCommandTB(const std::string& tablename, bool& error,
                                               std::string& messageError,
                                               std::unique_ptr<MemoryStream>& binaryBlob,
                                               const CommandFlags& flags) {
  return OpenTable(tablename, nullptr, error, messageError, binaryBlob, flags);
}

std::string TRESTDriverMySQL::ExecuteCommandTB(const std::string& tablename, TDWParams& params,
                                               bool& error, std::string& messageError,
                                               std::unique_ptr<MemoryStream>& binaryBlob,
                                               const CommandFlags& flags) {
  return OpenTable(tablename, &params, error, messageError, binaryBlob, flags);
}

// Going through the overload without parameters changes more than the binding: RunStatement also
// picks its way of committing by whether the pointer is null.
std::string TRESTDriverMySQL::ExecuteCommand(const std::string& sql, bool& error,
                                             std::string& messageError,
                                             std::unique_ptr<MemoryStream>& binaryBlob,
                                             int64_t& rowsAffected, const CommandFlags& flags) {
  return RunStatement(sql, nullptr, error, messageError, binaryBlob, rowsAffected, flags);
}

std::string TRESTDriverMySQL::ExecuteCommand(const std::string& sql, TDWParams& params, bool& error,
                                             std::string& messageError,
                                             std::unique_ptr<MemoryStream>& binaryBlob,
                                             int64_t& rowsAffected, const CommandFlags& flags) {
  return RunStatement(sql, &params, error, messageError, binaryBlob, rowsAffected, flags);
}

// Runs one statement in a transaction. With flags.Execute the text result is the COMMANDOK value
// and no rows are read; otherwise the statement is opened as a query and Rows decides between JSON
// and the stream. On failure the result is the NOK status object, so callers must look at the
// error flag and not at whether the text is empty.
std::string TRESTDriverMySQL::RunStatement(const std::string& sql, TDWParams* params, bool& error,
                                           std::string& messageError,
                                           std::unique_ptr<MemoryStream>& binaryBlob,
                                           int64_t& rowsAffected, const CommandFlags& flags) {
  // Declared outside the try block because the exception hook and the row count below still need
  // the query after a failure.
  db::TDBQuery query(Connection);
  query.FormatOptions = QueryOptions();
  std::string result;
  try {
    ConnectionState state(*Connection);
    // A transaction that is already open is joined, not nested, so the commit below also ends work
    // begun before this call.
    StartTransactionIfNone(*Connection);
    query.SetSQL(sql);
    // Binding has to follow SetSQL, since the parameters belong to the text that was just set.
    if (params) BindParams(query, *params, ParamCreate);
    // The hook runs last before execution, so it sees the final text with its parameters bound and
    // can still change both.
    if (OnQueryBeforeOpen) OnQueryBeforeOpen(query, params);
    if (flags.Execute) {
      query.ExecSQL();
      // A plain statement commits even when the server says no transaction is open.
      if (!params && !Connection->AutoCommitUpdates) {
        // Reached only without parameters and with AutoCommitUpdates off. A call with a parameter
        // list, even an empty one, takes the other branch.
        Connection->Commit();
      } else {
        CommitIfActive(*Connection);
      }
      result = StringValueJSON("COMMANDOK", true);
    } else {
      query.Open();
      // The commit comes before the rows are written out, so a failure inside Rows reports an
      // error but no longer undoes what the statement did.
      CommitIfActive(*Connection);
      result = Rows(query, flags, binaryBlob);
    }
    state.Restore();
  } catch (const std::exception& e) {
    // The order matters: Failed fills messageError and rolls back, then the hook gets that message
    // while the connection has not yet been closed here, and the close comes last.
    result = Failed(e, error, messageError);
    if (OnQueryException) OnQueryException(query, params, messageError);
    CloseQuietly(*Connection);
  }
  // Set on both paths, so after a failure the caller gets whatever count the query holds at that
  // point.
  rowsAffected = query.RowsAffected();
  return result;
}

// Leaves closing the connection to the caller, which lets RunStatement call its exception hook in
// between. The status is encoded regardless of EncodeStringsJSON, as COMMANDOK is.
std::string TRESTDriverMySQL::Failed(const std::exception& failure, bool& error,
                                     std::string& messageError) const {
  error = true;
  messageError = failure.what();
  RollbackQuietly(*Connection);
  return StringValueJSON(formats::GetPairJSON("NOK", messageError), true);
}

// The table counterpart of RunStatement: it starts and commits no transaction, and has neither a
// row count nor an exception hook.
std::string TRESTDriverMySQL::OpenTable(const std::string& tablename, TDWParams* params,
                                        bool& error, std::string& messageError,
                                        std::unique_ptr<MemoryStream>& binaryBlob,
                                        const CommandFlags& flags) {
  db::DBTable table(Connection);
  table.FormatOptions = QueryOptions();
  std::string result;
  try {
    ConnectionState state(*Connection);
    // Set before the hook runs, so the hook may replace the table name and still gets the
    // requested one as its third argument.
    table.TableName = tablename;
    if (OnTableBeforeOpen) OnTableBeforeOpen(table, params, tablename);
    // The hook may already have opened the table itself; it is then used as it stands.
    if (!table.Active()) table.OpenTable();
    result = Rows(table, flags, binaryBlob);
    state.Restore();
  } catch (const std::exception& e) {
    result = Failed(e, error, messageError);
    CloseQuietly(*Connection);
  }
  return result;
}

int64_t TRESTDriverMySQL::InsertMySQLReturnID(const std::string& sql, bool& error,
                                              std::string& messageError) {
  return InsertReturningKey(sql, nullptr, error, messageError);
}

int64_t TRESTDriverMySQL::InsertMySQLReturnID(const std::string& sql, TDWParams& params,
                                              bool& error, std::string& messageError) {
  return InsertReturningKey(sql, &params, error, messageError);
}

// Executes the insert and reads back the generated key in one transaction. The outcome is told by
// the error flag; -1 remains when the work fails before a key is read or when the key query gives
// no row.
int64_t TRESTDriverMySQL::InsertReturningKey(const std::string& sql, TDWParams* params, bool& error,
                                             std::string& messageError) {
  int64_t key = -1;
  try {
    ConnectionState state(*Connection);
    StartTransactionIfNone(*Connection);
    db::TDBQuery insert(Connection);
    insert.SetSQL(sql);
    if (params) BindDeclaredParams(insert, *params);
    insert.ExecSQL();
    // The key the statement generated, read on the same connection: one statement per
    // round trip, so the server never runs several statements from one text.
    db::TDBQuery generated(Connection);
    // MySQL keeps this value per session, so inserts made by other sessions cannot change it. It
    // is 0 when the session has generated no key.
    generated.SetSQL("SELECT LAST_INSERT_ID() ID");
    generated.Open();
    if (!generated.IsEmpty()) key = generated.FieldByName("ID").ToInt64();
    // The commit waits until the key has been read, so a failure of the key query also rolls the
    // insert back.
    CommitIfActive(*Connection);
    state.Restore();
  } catch (const std::exception& e) {
    RollbackQuietly(*Connection);
    error = true;
    messageError = e.what();
    CloseQuietly(*Connection);
  }
  return key;
}

// Builds a CALL with one named placeholder per parameter and lets RunStatement bind the values.
// Parameters a and b for procedure p give "CALL p(:a, :b)", and an empty list gives "CALL p()".
// The order of the list is the order of the arguments, so it must match the procedure's
// declaration.
void TRESTDriverMySQL::ExecuteProcedure(const std::string& procName, TDWParams& params, bool& error,
                                        std::string& messageError) {
  std::string arguments;
  for (size_t i = 0; i < params.Count(); ++i) {
    if (i > 0) arguments += ", ";
    arguments += ":" + WithoutFirstComma(params.GetRec(static_cast<int>(i))->ParamName());
  }
  // Only fills RunStatement's signature: with Execute set, Rows is never called and the stream
  // stays null. The row count is dropped as well.
  std::unique_ptr<MemoryStream> noRows;
  int64_t rows = 0;
  RunStatement("CALL " + procName + "(" + arguments + ")", &params, error, messageError, noRows,
               rows, CommandFlags{.Execute = true});
}

// Passing null instead of an empty list skips binding and takes RunStatement's commit path for
// plain statements.
void TRESTDriverMySQL::ExecuteProcedurePure(const std::string& procName, bool& error,
                                            std::string& messageError) {
  std::unique_ptr<MemoryStream> noRows;
  int64_t rows = 0;
  RunStatement("CALL " + procName + "()", nullptr, error, messageError, noRows, rows,
               CommandFlags{.Execute = true});
}

// Runs a JSON array of queries in order and returns their results as one JSON array in the same
// order. In each line, pair 0 is the encoded SQL, pair 1 the encoded parameters, pair 2 the binary
// flag and pair 4 the compatible-format flag; pairs are read by position, so their names play no
// part. An empty request gives "[]".
std::unique_ptr<TJSONValue> TRESTDriverMySQL::OpenDatasets(const std::string& linesDataset,
                                                           bool& error, std::string& messageError) {
  std::string results;
  db::TDBQuery query(Connection);
  query.FormatOptions = QueryOptions();
  try {
    ConnectionState state(*Connection);
    StartTransactionIfNone(*Connection);
    formats::TDWJSONArray lines(linesDataset);
    for (size_t i = 0; i < lines.ElementCount(); ++i) {
      formats::JsonElement element = lines.Element(i);
      if (!element.IsObject()) throw Error("Invalid request line " + std::to_string(i));
      formats::TDWJSONObject line = element.AsObject();
      // One query object serves all lines, so the previous line's cursor is closed before its text
      // is replaced.
      query.Close();
      query.SetSQL(formats::DecodeStrings(line.GetPair(0).value));
      if (line.PairCount() > 1) {
        TDWParams params;
        params.FromJSON(formats::DecodeStrings(line.GetPair(1).value));
        for (size_t p = 0; p < params.Count(); ++p) {
          const formats::TJSONParam& given = *params.GetRec(static_cast<int>(p));
          // The lookup is by name, so the client may send parameters in another order than the SQL
          // uses them. The type is taken from the client's value.
          db::QueryParam& declared = query.ParamByName(given.ParamName());
          declared.DataType = formats::ObjectValueToFieldType(given.ObjectValue());
          declared.Value = given.Value();
        }
      }
      query.Open();
      // The separator goes before every result but the first, so two lines give "[first, second]".
      if (i > 0) results += ", ";
      if (formats::StringToBoolean(line.GetPair(2).value)) {
        CommandFlags flags{.BinaryRequest = true,
                           .BinaryCompatibleMode = formats::StringToBoolean(line.GetPair(4).value)};
        // A fresh stream per line. Rows returns empty text for a binary request, so its return
        // value is ignored and the bytes are embedded as Base64 to fit in the JSON.
        std::unique_ptr<MemoryStream> stream;
        Rows(query, flags, stream);
        results += "{\"BinaryRequest\":\"" + formats::Base64Encode(stream->Bytes()) + "\"}";
      } else {
        results += DatasetJSON(query);
      }
    }
    CommitIfActive(*Connection);
    state.Restore();
  } catch (const std::exception& e) {
    CloseQuietly(*Connection);
    error = true;
    messageError = e.what();
    // Assignment, not appending: results already gathered from earlier lines are discarded, and
    // the array holds only the NOK object.
    results = formats::GetPairJSON("NOK", messageError);
  }
  return StringValue("[" + results + "]", EncodeStringsJSON);
}

// Wraps a metadata read in the connection and error handling that all the name lists share. The
// reader receives the open connection and returns the whole list.
template <class Read>
void TRESTDriverMySQL::ReadNames(std::vector<std::string>& names, bool& error,
                                 std::string& messageError, const Read& read) {
  try {
    ConnectionState state(*Connection);
    // Assigned only once the read has returned, so a read that throws leaves the caller's list as
    // it was.
    names = read(*Connection);
    state.Restore();
  } catch (const std::exception& e) {
    CloseQuietly(*Connection);
    error = true;
    messageError = e.what();
  }
}

void TRESTDriverMySQL::GetTableNames(std::vector<std::string>& names, bool& error,
                                     std::string& messageError) {
  ReadNames(names, error, messageError, [](TDBConnection& c) { return c.GetTableNames(); });
}

void TRESTDriverMySQL::GetFieldNames(const std::string& tableName, std::vector<std::string>& names,
                                     bool& error, std::string& messageError) {
  ReadNames(names, error, messageError,
            [&tableName](TDBConnection& c) { return c.GetFieldNames(tableName); });
}

void TRESTDriverMySQL::GetKeyFieldNames(const std::string& tableName,
                                        std::vector<std::string>& names, bool& error,
                                        std::string& messageError) {
  ReadNames(names, error, messageError,
            [&tableName](TDBConnection& c) { return c.GetKeyFieldNames(tableName); });
}

namespace {

// Returns the first column of every row as text, in the order the SQL gives, with duplicates kept.
// No rows give an empty list.
std::vector<std::string> FirstColumn(TDBConnection& c, const std::string& sql,
                                     const std::string& name) {
  db::TDBQuery q(&c);
  q.SetSQL(sql);
  // FindParam yields null for SQL without this placeholder, as in GetProcNames, and the name is
  // then ignored.
  if (db::QueryParam* p = q.FindParam("nome")) p->Value = name;
  q.Open();
  std::vector<std::string> names;
  for (q.First(); !q.Eof(); q.Next()) names.push_back(q.FieldValue(0).ToString());
  return names;
}

}  // namespace

void TRESTDriverMySQL::GetProcNames(std::vector<std::string>& names, bool& error,
                                    std::string& messageError) {
  ReadNames(names, error, messageError, [](TDBConnection& c) {
    return FirstColumn(c,
                       "SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
                       "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_TYPE = 'PROCEDURE' "
                       "ORDER BY ROUTINE_NAME",
                       {});
  });
}

// The procedure name travels as a bound parameter and is not pasted into the SQL. Sorting by
// ordinal position gives the declared order, which is the order ExecuteProcedure needs for its
// arguments.
void TRESTDriverMySQL::GetProcParams(const std::string& procName, std::vector<std::string>& names,
                                     bool& error, std::string& messageError) {
  ReadNames(names, error, messageError, [&procName](TDBConnection& c) {
    return FirstColumn(c,
                       "SELECT PARAMETER_NAME FROM information_schema.PARAMETERS WHERE "
                       "SPECIFIC_SCHEMA = DATABASE() AND SPECIFIC_NAME = :nome AND "
                       "ROUTINE_TYPE = 'PROCEDURE' ORDER BY ORDINAL_POSITION",
                       procName);
  });
}

// Builds a separate connection that the caller owns, starting from the shared connection's
// settings if there is one. Definitions are laid over these, and if they are refused the exception
// passes to the caller and the new object is freed.
std::unique_ptr<TDBConnection> TRESTDriverMySQL::CreateConnection(
    const TConnectionDefs* definitions) {
  auto connection = std::make_unique<TDBConnection>();
  if (Connection) {
    connection->DriverName = Connection->DriverName;
    connection->Params = Connection->Params;
    connection->AutoCommitUpdates = Connection->AutoCommitUpdates;
  }
  if (definitions) {
    // ApplyDefinitions takes a mutable reference and its hook may edit the definitions, so it
    // works on a copy to leave the caller's const object alone.
    TConnectionDefs copy = *definitions;
    ApplyDefinitions(*connection, copy);
  }
  return connection;
}

// Connection must be set before this is called. A StatementTimeout of 30 is stored as "30"; 0 or
// less is stored as empty text, which also clears a limit set earlier.
void TRESTDriverMySQL::PrepareConnection(TConnectionDefs* definitions) {
  std::vector<std::pair<std::string_view, std::string>> session = {
      {"StatementTimeout", StatementTimeout > 0 ? std::to_string(StatementTimeout) : ""}};
  // With no user name the login entries are left out altogether, so they are neither compared nor
  // overwritten.
  if (!UserName.empty()) {
    session.push_back({"User_Name", UserName});
    session.push_back({"Password", Password});
  }
  bool changed = false;
  // Comparing first keeps an open link alive when nothing differs; closing unconditionally would
  // cost a reconnect on each call.
  for (const auto& [name, value] : session) changed = changed || Connection->Param(name) != value;
  if (changed) {
    Connection->Close();  // a link of the old parameters goes back to the pool under their key
    for (const auto& [name, value] : session) Connection->SetParam(name, value);
  }
  // Must come last: the definitions carry their own User_Name and Password, which replace the
  // pooler's login set above.
  if (definitions) ApplyDefinitions(*Connection, *definitions);
}

void TRESTDriverMySQL::ApplyDefinitions(TDBConnection& connection, TConnectionDefs& definitions) {
  // A client's definitions could point the server at any database server it can reach;
  // only MySQL databases on the servers the operator allowed are served.
  if (definitions.databaseType != pipeline::TDWDatabaseType::dbtMySQL) {
    throw Error(
        "Connection definitions refused: this server reaches MySQL databases only "
        "(database type dbtMySQL)");
  }
  connection.DriverName = "MYSQL";
  // The hook runs before the server check because it may rewrite the host or port. Checking
  // earlier would approve an address other than the one finally used.
  if (OnPrepareConnection) OnPrepareConnection(definitions);
  DatabaseServer target{definitions.hostName, definitions.dbPort};
  bool allowed = false;
  // With an empty AllowedServers the loop never runs, so every definition is refused.
  for (const DatabaseServer& server : AllowedServers) allowed = allowed || server.SameAs(target);
  if (!allowed) {
    throw Error("Connection definitions refused: the database server " + target.ToString() +
                " is not an allowed server");
  }
  // Reached only after the target is accepted, so a refusal neither closes an open link nor
  // changes its parameters.
  connection.Close();  // the definitions take effect on the next connect
  connection.SetParam("DriverID", connection.DriverName);
  connection.SetParam("Server", definitions.hostName);
  connection.SetParam("Port", std::to_string(definitions.dbPort));
  connection.SetParam("Database", definitions.databaseName);
  connection.SetParam("User_Name", definitions.userName);
  connection.SetParam("Password", definitions.password);
}

void TRESTDriverMySQL::Close() {
  if (Connection) Connection->Close();
}

// For JSON the rows are the return value and binaryBlob is not touched. For binary the return
// value is empty and binaryBlob is replaced by a new stream.
std::string TRESTDriverMySQL::Rows(db::DataSet& rows, const CommandFlags& flags,
                                   std::unique_ptr<MemoryStream>& binaryBlob) const {
  if (!flags.BinaryRequest) return DatasetJSON(rows);
  binaryBlob = std::make_unique<MemoryStream>();
  if (flags.BinaryCompatibleMode) {
    formats::SaveToBinaryCompatibleStream(rows, *binaryBlob);
  } else {
    // Our own binary storage is the in-memory table's; the rows move over and back
    // instead of being copied.
    db::TMemTable storage;
    // The column layout is set before the rows arrive, since the saved form needs both.
    storage.SetFields(rows.Fields());
    std::swap(storage.MutableRows(), rows.MutableRows());
    storage.SaveToBinary(*binaryBlob);
    // Gives the rows back, so the caller's dataset is complete again once the stream is written.
    std::swap(storage.MutableRows(), rows.MutableRows());
    // Writing leaves the position at the end; rewinding lets the reader start at the first byte.
    binaryBlob->SetPosition(0);
  }
  return {};
}

std::string TRESTDriverMySQL::DatasetJSON(db::DataSet& rows) const {
  return DatasetValue(rows)->ToJSON();
}

// The encoding and special-character settings are made before loading, so they are in place when
// the rows are converted. Whether string values are encoded follows EncodeStringsJSON, unlike the
// status texts.
std::unique_ptr<TJSONValue> TRESTDriverMySQL::DatasetValue(db::DataSet& rows) const {
  auto value = std::make_unique<TJSONValue>();
  value->SetEncoding(Encoding);
  value->SetUtf8SpecialChars(true);
  formats::DatasetJsonOptions options;
  options.tableName = "RESULTDATA";
  options.mode = formats::TJsonMode::jmEnvelope;
  options.encodedValue = EncodeStringsJSON;
  formats::LoadFromDataset(*value, rows, options);
  return value;
}

std::string TRESTDriverMySQL::StringValueJSON(const std::string& text, bool encode) const {
  return StringValue(text, encode)->ToJSON();
}

// The caller decides on encoding: statement statuses always ask for it, while OpenDatasets passes
// the driver's EncodeStringsJSON setting.
std::unique_ptr<TJSONValue> TRESTDriverMySQL::StringValue(const std::string& text,
                                                          bool encode) const {
  auto value = std::make_unique<TJSONValue>();
  value->SetEncoding(Encoding);
  value->SetValue(Variant(text), encode);
  return value;
}

}  // namespace velmora::pooler
