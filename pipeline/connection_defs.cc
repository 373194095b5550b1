/*
 * Converts connection settings to and from a JSON text. FromJSON reads the pairs by position and
 * ignores their names, so ToJSON has to write them in that same order, from databasename at 0 to
 * datasource at 10.
 */
#include "pipeline/connection_defs.h"

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

// A name's index is cast to TDWDatabaseType and back, so the order here is part of the mapping:
// "dbtFirebird" stands for the value 3.
constexpr const char* kDatabaseTypes[] = {
    "dbtUndefined", "dbtAccess",     "dbtDbase",  "dbtFirebird", "dbtInterbase",
    "dbtMySQL",     "dbtSQLLite",    "dbtOracle", "dbtMsSQL",    "dbtODBC",
    "dbtParadox",   "dbtPostgreSQL", "dbtAdo"};

}  // namespace

TConnectionDefs TConnectionDefs::FromJSON(std::string_view json) {
  formats::TDWJSONObject o(json);
  auto text = [&o](size_t i) { return formats::DecodeStrings(o.GetPair(i).value); };
  TConnectionDefs d;
  d.databaseName = text(0);
  d.hostName = text(1);
  d.userName = text(2);
  d.password = text(3);
  std::string port = text::Trim(o.GetPair(4).value);
  // A blank port becomes -1, which ToJSON writes out as the number -1.
  d.dbPort = port.empty() ? -1 : text::StrToInt32(port);
  d.otherDetails = text(5);
  d.charset = text(6);
  // Type and port are plain in both directions; the other nine values are encoded.
  std::string type = o.GetPair(7).value;
  for (size_t i = 0; i < std::size(kDatabaseTypes); ++i) {
    // An unknown name matches nothing and leaves databaseType at its default.
    if (text::EqualsIgnoreCase(type, kDatabaseTypes[i])) d.databaseType = TDWDatabaseType(i);
  }
  d.protocol = text(8);
  d.driverID = text(9);
  d.dataSource = text(10);
  return d;
}

std::string TConnectionDefs::ToJSON() const {
  using formats::EncodeStrings;
  return "{\"databasename\":\"" + EncodeStrings(databaseName) + "\",\"hostname\":\"" +
         EncodeStrings(hostName) + "\",\"username\":\"" + EncodeStrings(userName) +
         "\",\"password\":\"" + EncodeStrings(password) +
         "\",\"dbPort\":" + std::to_string(dbPort) + ",\"otherDetails\":\"" +
         EncodeStrings(otherDetails) + "\",\"charset\":\"" + EncodeStrings(charset) +
         "\",\"databasetype\":\"" + kDatabaseTypes[static_cast<int>(databaseType)] +
         "\",\"protocol\":\"" + EncodeStrings(protocol) + "\",\"driverID\":\"" +
         EncodeStrings(driverID) + "\",\"datasource\":\"" + EncodeStrings(dataSource) + "\"}";
}

}  // namespace velmora::pipeline
