// The program's settings and the one place where their values are decided: an environment
// variable wins, then the configuration file beside the program (section "Banco" for the
// window's three fields, "HTTPS" for the service's certificate; only settings that have a
// key there), then the default. Passwords are environment
// settings only: they are never read from nor written into the file, and never printed.
// Thread-safety: a Settings object is immutable; reading the file is the caller's choice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "orders/db_settings.h"
#include "pooler/pooler_settings.h"

namespace velmora::app {

inline constexpr char kSection[] = "Banco";
inline constexpr char kHttpsSection[] = "HTTPS";

// The longest time a setting in seconds takes (a day): a value beyond it is a typing error
// rather than a wish.
inline constexpr int64_t kMaxSeconds = 24 * 60 * 60;

enum class Setting {
  kDbHost,  // Banco/Endereco
  kPort,    // Banco/Porta: the HTTP service's port
  kDbName,  // Banco/Nome
  kDbPort,
  kDbUser,
  kDbPassword,
  kDbPasswordFallback,
  kDbPoolSize,
  kHttpUser,
  kHttpPassword,
  kWebRoot,
  kPoolerAccessTag,
  kPoolerDbServers,
  kPooler,
  kPoolerDbUser,
  kPoolerDbPassword,
  kPoolerStatementTimeout,
  kOverrideFile,
  kExternalIpUrl,
  kExternalIpTimeoutMs,
  kDbConnectTimeout,
  kDbReadTimeout,
  kHealthPath,
  kAccessLog,
  kBodyMemoryLimitMb,
  kMaxPathSegments,
  kLoginFailures,
  kLoginFailureWindow,
  kLoginBlockSeconds,
  kUseSsl,                // HTTPS/UseSSL
  kCertificateChainFile,  // HTTPS/CertificateChainFile
  kPrivateKeyFile,        // HTTPS/PrivateKeyFile
};

struct SettingInfo {
  Setting id;
  const char* env;          // environment variable
  const char* iniKey;       // key under iniSection, or nullptr
  const char* defaultText;  // the value when neither gives one
  bool secret;              // never printed: --help shows `shown` in place of the default
  const char* shown;        // the default as --help tells it
  const char* meaning;
  const char* iniSection = kSection;
};

// Every setting, in the order --help lists them.
std::span<const SettingInfo> AllSettings();
const SettingInfo& InfoOf(Setting setting);

// The configuration file of the running program: its path with ".ini" for its extension.
std::string ProgramIniPath();

class Settings {
 public:
  // Looks an environment variable up; nullptr when unset.
  using Environment = std::function<const char*(const char*)>;

  explicit Settings(std::string iniPath, Environment environment = ProcessEnvironment());

  const std::string& IniPath() const { return iniPath_; }
  IniFile ReadIni() const { return IniFile(iniPath_); }

  // The environment's value, else the file's (read now), else the default.
  std::string Value(Setting setting) const;
  // The same with a file already read, so that several values come from one reading.
  std::string Value(Setting setting, const IniFile& ini) const;
  bool FromEnvironment(Setting setting) const;

  // The host named by the first line of the override file (an empty file gives ""), or
  // nothing when the file does not exist or VELMORA_DB_HOST is set: the environment wins
  // over the file in both modes. Raises velmora::Error when it exists but cannot be read.
  std::optional<std::string> OverrideHost() const;

  // The database settings of every data module: `host` and `database` as given (the
  // window's fields), the port, user and passwords from here.
  orders::DbSettings Database(const std::string& host, const std::string& database) const;
  // The pooler's settings: its access tag, allowed servers, login (the service's unless
  // VELMORA_POOLER_DB_USER or VELMORA_POOLER_DB_PASSWORD is set) and statement limit. Raises
  // velmora::Error for a server list that cannot be read; a limit that is no number is
  // the default, with a line for the log added to `problems`.
  pooler::PoolerSettings Pooler(std::vector<std::string>& problems) const;
  // The database user the pooler's commands run as.
  std::string PoolerUser() const;
  // Whether the pooler serves its commands: only for an on word (see SwitchOn), so that a
  // misspelt "off" never leaves it serving; any other text than an on or off word adds a
  // line to `problems`.
  bool PoolerOn(std::vector<std::string>& problems) const;

  // A whole-number setting of `min` to `max`; for any other text its default, with a line
  // for the log (naming the setting and the text, never a secret's) added to `problems`.
  // REQUIRES: the setting's default is such a number.
  int64_t Number(Setting setting, int64_t min, int64_t max,
                 std::vector<std::string>& problems) const;

  // The HTTP service's port from the text of "Porta": 8082 unless it is a whole number of
  // 0 to 65535 (0 takes a free port).
  static int ServicePort(const std::string& text);
  // A switch's text: on for "on", "1", "true" or "yes" in any letter case, else off.
  static bool SwitchOn(const std::string& text);
  // A switch's text: off for empty, 0, false, no or off (any case), on for anything else,
  // so that a misspelt "true" never quietly serves in the clear.
  static bool Switch(const std::string& text);

  static Environment ProcessEnvironment();

 private:
  std::string iniPath_;
  Environment environment_;
};

}  // namespace velmora::app
