#include "orders/db_settings.h"

#include "platform/os.h"

namespace velmora::orders {

DbSettings& DatabaseSettings() {
  static DbSettings settings = [] {
    DbSettings s;
    s.host = os::EnvOr("VELMORA_DB_HOST", s.host);
    s.port = os::EnvOr("VELMORA_DB_PORT", s.port);
    s.database = os::EnvOr("VELMORA_DB_NAME", s.database);
    s.password = os::EnvOr("VELMORA_DB_PASSWORD", s.password);
    s.fallbackPassword = os::EnvOr("VELMORA_DB_PASSWORD_FALLBACK", s.fallbackPassword);
    return s;
  }();
  return settings;
}

}  // namespace velmora::orders
