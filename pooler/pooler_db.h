// TRESTPoolerDB: the database pooler component of a data module. Clients address it by its
// full name ("TDM.DWPDB": the data module's class, a point, the component's name) in the
// pooler commands, which hand the work to its driver with the pooler's settings. Server
// code may call the driver through the direct operations below. One pooler belongs to one
// data module, hence to one request; no locks.
#pragma once

#include <memory>
#include <string>

#include "pipeline/data_module.h"
#include "pooler/rest_driver.h"

namespace velmora::pooler {

class TRESTPoolerDB : public pipeline::Component {
 public:
  explicit TRESTPoolerDB(std::string name) : Component(std::move(name)) {}

  TRESTDriver* RESTDriver = nullptr;
  std::string AccessTag;  // compared exactly; blank asks for no tag
  formats::TEncodeSelect Encoding = formats::TEncodeSelect::esUtf8;
  bool StrsTrim = false;
  bool StrsEmpty2Null = false;
  bool StrsTrim2Len = true;
  // Carried; no command looks at these.
  bool Compression = true;
  bool Active = true;
  std::string PoolerOffMessage = "RESTPooler not active.";
  bool ParamCreate = true;

  // Direct operations for code that runs on the server: the settings above go to the
  // driver, then its operation of the same name runs. Without a driver the error flag is
  // set with "Selected Pooler Does Not Have a Driver Set".
  std::string ExecuteCommand(const std::string& sql, bool& error, std::string& messageError,
                             std::unique_ptr<MemoryStream>& binaryBlob, int64_t& rowsAffected,
                             const CommandFlags& flags = {});
  std::string ExecuteCommand(const std::string& sql, TDWParams& params, bool& error,
                             std::string& messageError, std::unique_ptr<MemoryStream>& binaryBlob,
                             int64_t& rowsAffected, const CommandFlags& flags = {});
  // The key of the inserted row, or -1.
  int64_t InsertMySQLReturnID(const std::string& sql, bool& error, std::string& messageError);
  int64_t InsertMySQLReturnID(const std::string& sql, TDWParams& params, bool& error,
                              std::string& messageError);
  void ExecuteProcedure(const std::string& procName, TDWParams& params, bool& error,
                        std::string& messageError);
  void ExecuteProcedurePure(const std::string& procName, bool& error, std::string& messageError);

 private:
  // The driver with the pooler's settings, or nothing (the error flag then set).
  TRESTDriver* PreparedDriver(bool& error, std::string& messageError);
};

// The name clients address a component of a data module by: "TDM.DWPDB".
std::string FullName(const pipeline::TServerMethodDataModule& dataModule,
                     const pipeline::Component& component);

}  // namespace velmora::pooler
