// The update operations of the MySQL driver: an update batch applied by statements
// (ApplyUpdates) or through the table it names (ApplyUpdatesTB), committed every
// CommitRecords rows, and a massive cache of batches applied in one transaction with the
// keys the database gives master rows reaching their detail rows. A statement or commit
// that fails is reported through the error flag and message; any other failure of a row
// (not found, no keys to reflect, a value that cannot be converted) raises. Either way the
// open transaction is rolled back first, so nothing half-applied is committed later; rows
// committed in earlier blocks of a batch stay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/dw_params.h"
#include "formats/json_value.h"

namespace velmora::pooler {

class TRESTDriverMySQL;

// REQUIRES: driver.Connection is set (for all three).
std::unique_ptr<formats::TJSONValue> ApplyBatch(TRESTDriverMySQL& driver,
                                                const std::string& massive,
                                                const std::string& refreshSQL,
                                                formats::TDWParams* params, bool& error,
                                                std::string& messageError, int64_t& rowsAffected);
std::unique_ptr<formats::TJSONValue> ApplyBatchToTable(TRESTDriverMySQL& driver,
                                                       const std::string& massive,
                                                       formats::TDWParams* params, bool& error,
                                                       std::string& messageError,
                                                       int64_t& rowsAffected);
std::unique_ptr<formats::TJSONValue> ApplyMassiveCache(TRESTDriverMySQL& driver,
                                                       const std::string& massiveCache, bool& error,
                                                       std::string& messageError);

}  // namespace velmora::pooler
