/*
 * Supplies TRESTDriver's only default operation body, which raises; the guarded block of the
 * pooler commands reports that as failure.
 */
#include "pooler/rest_driver.h"

#include "platform/error.h"

namespace velmora::pooler {

std::unique_ptr<formats::TJSONValue> TRESTDriver::ApplyUpdates_MassiveCacheTB(const std::string&,
                                                                              bool&, std::string&) {
  throw Error("ApplyUpdates_MassiveCacheTB is not implemented by this driver");
}

}  // namespace velmora::pooler
