#include "orders/db_settings.h"

namespace velmora::orders {

DbSettings& DatabaseSettings() {
  static DbSettings settings;
  return settings;
}

}  // namespace velmora::orders
