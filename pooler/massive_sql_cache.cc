// The massive SQL cache: the statements a client queued, run in its order in one transaction
// on the driver's connection. Query items are read and skipped: a cache sends no rows back.
// A failing statement or commit rolls the cache's transaction back before the operation
// returns, so that nothing half-applied is ever committed later by other work on the same
// connection.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "formats/json_reader.h"
#include "platform/error.h"
#include "pooler/connection_state.h"
#include "pooler/massive_cache.h"
#include "pooler/param_binding.h"
#include "pooler/rest_driver_mysql.h"

namespace velmora::pooler {
namespace {

// Every item is read before any runs: a cache that cannot be read runs nothing.
std::vector<MassiveSQLItem> ReadItems(const std::string& cache) {
  try {
    return ReadMassiveSQLCache(cache);
  } catch (const formats::JsonParseError& e) {
    throw MassiveFormatError(std::string("Invalid massive SQL cache: ") + e.what());
  }
}

}  // namespace

std::unique_ptr<formats::TJSONValue> TRESTDriverMySQL::ProcessMassiveSQLCache(
    const std::string& massiveSQLCache, bool& error, std::string& messageError) {
  db::TDBQuery query(Connection);
  query.FormatOptions = QueryOptions();
  try {
    ConnectionState state(*Connection);
    for (const MassiveSQLItem& item : ReadItems(massiveSQLCache)) {
      StartTransactionIfNone(*Connection);
      query.Close();
      if (item.Mode == TMassiveSQLMode::msqlExecute) {
        query.SetSQL(item.SQL);
        BindDeclaredParamsByValueType(query, *item.Params);
        query.ExecSQL();
      }
      // No value of this item reaches the next one's parameters.
      query.SetSQL({});
    }
    // A client that sent its error flag set gets its statements run but not committed.
    if (!error) CommitIfActive(*Connection);
    state.Restore();
  } catch (const std::exception& e) {
    error = true;
    messageError = e.what();
    RollbackQuietly(*Connection);
    CloseQuietly(*Connection);
    return nullptr;
  }
  auto value = std::make_unique<formats::TJSONValue>();
  value->SetEncoding(Encoding);
  value->SetValue(Variant("[]"), false);
  return value;
}

}  // namespace velmora::pooler
