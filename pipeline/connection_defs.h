// Connection definitions a request may carry ("dwconnectiondefs"): which database the
// pooler's driver should reach for this request. Read from a JSON object by position.
#pragma once

#include <string>
#include <string_view>

namespace velmora::pipeline {

enum class TDWDatabaseType {
  dbtUndefined,
  dbtAccess,
  dbtDbase,
  dbtFirebird,
  dbtInterbase,
  dbtMySQL,
  dbtSQLLite,
  dbtOracle,
  dbtMsSQL,
  dbtODBC,
  dbtParadox,
  dbtPostgreSQL,
  dbtAdo
};

struct TConnectionDefs {
  std::string databaseName, hostName, userName, password;
  int dbPort = -1;
  std::string otherDetails, charset;
  TDWDatabaseType databaseType = TDWDatabaseType::dbtUndefined;
  std::string protocol, driverID, dataSource;

  // Values by position: every one base64 of UTF-8 text except the port (a decimal
  // integer, -1 when empty) and the database type (a TDWDatabaseType name, any case).
  // Raises the reader's parse error or ConversionError for a port that is no integer.
  static TConnectionDefs FromJSON(std::string_view json);
  std::string ToJSON() const;
};

}  // namespace velmora::pipeline
