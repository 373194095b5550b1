#include "orders/db_settings.h"

namespace velmora::orders {

DbSettings& DatabaseSettings() {
  static DbSettings settings;
  return settings;
}

db::TConnectionPool& ConnectionPool() {
  static db::TConnectionPool pool;
  return pool;
}

}  // namespace velmora::orders
