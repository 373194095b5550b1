/*
 * Guards and configures the driver for server code that calls a pooler directly. Each operation
 * first goes through PreparedDriver, which yields either a configured driver or null with the
 * error already filled in, and then forwards its arguments unchanged. The error flag is set here
 * but never cleared, so callers should pass it in as false.
 */
#include "pooler/pooler_db.h"

namespace velmora::pooler {

TRESTDriver* TRESTPoolerDB::PreparedDriver(bool& error, std::string& messageError) {
  // This path writes only the flag and the message, so rowsAffected and binaryBlob keep whatever
  // the caller had in them.
  if (!RESTDriver) {
    error = true;
    messageError = "Selected Pooler Does Not Have a Driver Set";
    return nullptr;
  }
  // Copied on every call, so a changed pooler setting takes effect with the next operation. The
  // values stay on the driver afterwards; EncodeStringsJSON and CommitRecords are not touched.
  RESTDriver->StrsTrim = StrsTrim;
  RESTDriver->StrsEmpty2Null = StrsEmpty2Null;
  RESTDriver->StrsTrim2Len = StrsTrim2Len;
  RESTDriver->Compression = Compression;
  RESTDriver->Encoding = Encoding;
  RESTDriver->ParamCreate = ParamCreate;
  return RESTDriver;
}

std::string TRESTPoolerDB::ExecuteCommand(const std::string& sql, bool& error,
                                          std::string& messageError,
                                          std::unique_ptr<MemoryStream>& binaryBlob,
                                          int64_t& rowsAffected, const CommandFlags& flags) {
  TRESTDriver* driver = PreparedDriver(error, messageError);
  return driver ? driver->ExecuteCommand(sql, error, messageError, binaryBlob, rowsAffected, flags)
                : std::string();
}

std::string TRESTPoolerDB::ExecuteCommand(const std::string& sql, TDWParams& params, bool& error,
                                          std::string& messageError,
                                          std::unique_ptr<MemoryStream>& binaryBlob,
                                          int64_t& rowsAffected, const CommandFlags& flags) {
  TRESTDriver* driver = PreparedDriver(error, messageError);
  return driver ? driver->ExecuteCommand(sql, params, error, messageError, binaryBlob, rowsAffected,
                                         flags)
                : std::string();
}

int64_t TRESTPoolerDB::InsertMySQLReturnID(const std::string& sql, bool& error,
                                           std::string& messageError) {
  TRESTDriver* driver = PreparedDriver(error, messageError);
  // The -1 matches the driver's own answer for no key, so only the error flag and message tell a
  // missing driver apart.
  return driver ? driver->InsertMySQLReturnID(sql, error, messageError) : -1;
}

int64_t TRESTPoolerDB::InsertMySQLReturnID(const std::string& sql, TDWParams& params, bool& error,
                                           std::string& messageError) {
  TRESTDriver* driver = PreparedDriver(error, messageError);
  return driver ? driver->InsertMySQLReturnID(sql, params, error, messageError) : -1;
}

void TRESTPoolerDB::ExecuteProcedure(const std::string& procName, TDWParams& params, bool& error,
                                     std::string& messageError) {
  if (TRESTDriver* driver = PreparedDriver(error, messageError)) {
    driver->ExecuteProcedure(procName, params, error, messageError);
  }
}

void TRESTPoolerDB::ExecuteProcedurePure(const std::string& procName, bool& error,
                                         std::string& messageError) {
  if (TRESTDriver* driver = PreparedDriver(error, messageError)) {
    driver->ExecuteProcedurePure(procName, error, messageError);
  }
}

std::string FullName(const pipeline::TServerMethodDataModule& dataModule,
                     const pipeline::Component& component) {
  // Uses the module's class, not its instance, so two modules of one class give equal names for
  // equally named components.
  return dataModule.ClassName() + "." + component.Name();
}

}  // namespace velmora::pooler
