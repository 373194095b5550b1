#include "app/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pipeline/health.h"
#include "platform/error.h"
#include "platform/os.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::app {
namespace {

// The built-in passwords and the HTTP user are the shop's; --help names them without
// printing them.
constexpr SettingInfo kSettings[] = {
    {Setting::kDbHost, "VELMORA_DB_HOST", "Endereco", "localhost", false, nullptr,
     "the shop's MySQL/MariaDB server (the window's \"Banco de Dados\" host field)"},
    {Setting::kPort, "VELMORA_PORT", "Porta", "8082", false, nullptr,
     "TCP port of the HTTP service (the window's \"Porta\" field)"},
    {Setting::kDbName, "VELMORA_DB_NAME", "Nome", "beleza", false, nullptr,
     "the shop's database (the window's database-name field)"},
    {Setting::kDbPort, "VELMORA_DB_PORT", nullptr, "", false, "3306",
     "port of the database server"},
    {Setting::kDbUser, "VELMORA_DB_USER", nullptr, "root", false, nullptr,
     "database user of the service's events (and of the pooler unless VELMORA_POOLER_DB_USER "
     "names another)"},
    {Setting::kDbPassword, "VELMORA_DB_PASSWORD", nullptr, "5830146qe", true,
     "the shop's first password", "password of that database user"},
    {Setting::kDbPasswordFallback, "VELMORA_DB_PASSWORD_FALLBACK", nullptr, "5830146", true,
     "the shop's second password", "tried by the window when the first is refused"},
    {Setting::kDbPoolSize, "VELMORA_DB_POOL_SIZE", nullptr, "32", false, nullptr,
     "open database links kept for the next requests (reset before reuse); 0 logs in anew "
     "for every request"},
    {Setting::kHttpUser, "VELMORA_HTTP_USER", nullptr, "rolbe", false, nullptr,
     "user name of HTTP Basic authentication"},
    {Setting::kHttpPassword, "VELMORA_HTTP_PASSWORD", nullptr, "rolbe", true,
     "the app's built-in password", "its password"},
    {Setting::kWebRoot, "VELMORA_WEB_ROOT", nullptr, "", false, "www beside the program",
     "the only folder whose plain files are served without credentials"},
    {Setting::kPoolerAccessTag, "VELMORA_POOLER_ACCESS_TAG", nullptr, "", false, "empty",
     "access tag the database pooler asks for; empty asks for none"},
    {Setting::kPoolerDbServers, "VELMORA_POOLER_DB_SERVERS", nullptr, "", false,
     "the shop's database server",
     "database servers (host[:port], comma separated) a pooler client may name"},
    {Setting::kPooler, "VELMORA_POOLER", nullptr, "on", false, nullptr,
     "the database pooler (SQL for whoever holds the HTTP login); off: its commands answer as "
     "unknown events do"},
    {Setting::kPoolerDbUser, "VELMORA_POOLER_DB_USER", nullptr, "", false,
     "the service's database user", "database user of the pooler's commands"},
    {Setting::kPoolerDbPassword, "VELMORA_POOLER_DB_PASSWORD", nullptr, "", true,
     "the service's database password", "its password"},
    {Setting::kPoolerStatementTimeout, "VELMORA_POOLER_STATEMENT_TIMEOUT", nullptr, "60", false,
     nullptr, "seconds a pooler statement may run before the database stops it; 0: no limit"},
    {Setting::kOverrideFile, "VELMORA_OVERRIDE_FILE", nullptr, "/etc/servidor-velmora/sys.txt",
     false, nullptr, "when it exists, its first line replaces the database host at start-up"},
    {Setting::kExternalIpUrl, "VELMORA_EXTERNAL_IP_URL", nullptr, "http://checkip.dyndns.org/",
     false, nullptr, "plain-HTTP page that tells the machine's public address (window)"},
    {Setting::kExternalIpTimeoutMs, "VELMORA_EXTERNAL_IP_TIMEOUT_MS", nullptr, "3000", false,
     nullptr, "longest wait for that page, in milliseconds (window)"},
    {Setting::kDbConnectTimeout, "VELMORA_DB_CONNECT_TIMEOUT", nullptr, "10", false, nullptr,
     "seconds a database connection may take to open; while the database is down, requests "
     "that need it fail after them"},
    {Setting::kDbReadTimeout, "VELMORA_DB_READ_TIMEOUT", nullptr, "300", false, nullptr,
     "seconds the database may take to answer a statement before the request fails"},
    {Setting::kHealthPath, "VELMORA_HEALTH_PATH", nullptr, pipeline::kDefaultHealthPath, false,
     nullptr, "path of the health check, answered without credentials; empty turns it off"},
    {Setting::kAccessLog, "VELMORA_ACCESS_LOG", nullptr, "off", false, nullptr,
     "on: one line per request on standard error"},
    {Setting::kBodyMemoryLimitMb, "VELMORA_BODY_MEMORY_LIMIT_MB", nullptr, "256", false, nullptr,
     "megabytes of request bodies all connections together may hold while reading; beyond: "
     "503"},
    {Setting::kMaxPathSegments, "VELMORA_MAX_PATH_SEGMENTS", nullptr, "128", false, nullptr,
     "segments a URL's path may have; a longer one gets 414"},
    {Setting::kLoginFailures, "VELMORA_LOGIN_FAILURES", nullptr, "30", false, nullptr,
     "failed logins from one address within the window that block it; 0: no limit"},
    {Setting::kLoginFailureWindow, "VELMORA_LOGIN_FAILURE_WINDOW", nullptr, "60", false, nullptr,
     "seconds over which failed logins are counted"},
    {Setting::kLoginBlockSeconds, "VELMORA_LOGIN_BLOCK_SECONDS", nullptr, "60", false, nullptr,
     "seconds a blocked address gets 429 for every request with credentials"},
    {Setting::kUseSsl, "VELMORA_USE_SSL", "UseSSL", "false", false, nullptr,
     "serve HTTPS (TLS 1.2 or 1.3) instead of HTTP on the service's port", kHttpsSection},
    {Setting::kCertificateChainFile, "VELMORA_TLS_CERTIFICATE_CHAIN", "CertificateChainFile", "",
     false, "none", "HTTPS: PEM file of the server's certificate, then its intermediates",
     kHttpsSection},
    {Setting::kPrivateKeyFile, "VELMORA_TLS_PRIVATE_KEY", "PrivateKeyFile", "", false, "none",
     "HTTPS: PEM file of the certificate's unencrypted private key (never logged)", kHttpsSection},
};

// InfoOf finds a setting by its place.
static_assert([] {
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    if (static_cast<size_t>(kSettings[i].id) != i) return false;
  }
  return true;
}());

}  // namespace

std::span<const SettingInfo> AllSettings() { return kSettings; }

const SettingInfo& InfoOf(Setting setting) { return kSettings[static_cast<size_t>(setting)]; }

std::string ProgramIniPath() {
  std::string program = os::ProgramPath();
  if (program.empty()) program = os::ProgramFolder() + "ServidorVelmora";
  return std::filesystem::path(program).replace_extension(".ini").string();
}

Settings::Settings(std::string iniPath, Environment environment)
    : iniPath_(std::move(iniPath)), environment_(std::move(environment)) {}

Settings::Environment Settings::ProcessEnvironment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::string Settings::Value(Setting setting) const { return Value(setting, ReadIni()); }

std::string Settings::Value(Setting setting, const IniFile& ini) const {
  const SettingInfo& info = InfoOf(setting);
  if (const char* v = environment_(info.env)) return v;
  if (info.iniKey) return ini.ReadString(info.iniSection, info.iniKey, info.defaultText);
  return info.defaultText;
}

bool Settings::FromEnvironment(Setting setting) const {
  return environment_(InfoOf(setting).env) != nullptr;
}

std::optional<std::string> Settings::OverrideHost() const {
  if (FromEnvironment(Setting::kDbHost)) return std::nullopt;
  std::string path = Value(Setting::kOverrideFile);
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path, ec))
    throw Error("Cannot open file \"" + path + "\"");
  std::string line;
  std::getline(in, line);
  if (in.bad()) throw Error("I/O error reading \"" + path + "\"");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

orders::DbSettings Settings::Database(const std::string& host, const std::string& database) const {
  orders::DbSettings s;
  s.host = host;
  s.database = database;
  s.port = Value(Setting::kDbPort);
  s.user = Value(Setting::kDbUser);
  s.password = Value(Setting::kDbPassword);
  s.fallbackPassword = Value(Setting::kDbPasswordFallback);
  s.connectTimeout = Value(Setting::kDbConnectTimeout);
  s.readTimeout = Value(Setting::kDbReadTimeout);
  int32_t poolSize = 0;
  if (text::TryStrToInt32(Value(Setting::kDbPoolSize), poolSize) && poolSize >= 0) {
    s.poolSize = static_cast<size_t>(poolSize);
  }
  return s;
}

pooler::PoolerSettings Settings::Pooler(std::vector<std::string>& problems) const {
  pooler::PoolerSettings p;
  p.accessTag = Value(Setting::kPoolerAccessTag);
  p.allowedServers = pooler::ParseDatabaseServers(Value(Setting::kPoolerDbServers));
  // Without a login of its own the pooler keeps the data module's: the window may then try
  // the fallback password for both.
  if (!Value(Setting::kPoolerDbUser).empty() || FromEnvironment(Setting::kPoolerDbPassword)) {
    p.user = PoolerUser();
    p.password = Value(FromEnvironment(Setting::kPoolerDbPassword) ? Setting::kPoolerDbPassword
                                                                   : Setting::kDbPassword);
  }
  p.statementTimeout =
      static_cast<int>(Number(Setting::kPoolerStatementTimeout, 0, kMaxSeconds, problems));
  return p;
}

std::string Settings::PoolerUser() const {
  std::string user = Value(Setting::kPoolerDbUser);
  return user.empty() ? Value(Setting::kDbUser) : user;
}

bool Settings::PoolerOn(std::vector<std::string>& problems) const {
  const std::string text = Value(Setting::kPooler);
  if (SwitchOn(text)) return true;
  if (Switch(text::Trim(text))) {
    problems.push_back(std::string(InfoOf(Setting::kPooler).env) + " \"" + text +
                       "\" is neither on nor off; the pooler is off");
  }
  return false;
}

int64_t Settings::Number(Setting setting, int64_t min, int64_t max,
                         std::vector<std::string>& problems) const {
  const SettingInfo& info = InfoOf(setting);
  const std::string given = Value(setting);
  int64_t value = 0;
  if (text::TryStrToInt64(text::Trim(given), value) && value >= min && value <= max) return value;
  text::TryStrToInt64(info.defaultText, value);
  problems.push_back(std::string(info.env) + " \"" + (info.secret ? "(hidden)" : given) +
                     "\" is no whole number of " + std::to_string(min) + " to " +
                     std::to_string(max) + "; using " + info.defaultText);
  return value;
}

int Settings::ServicePort(const std::string& text) {
  int32_t port = 0;
  if (!text::TryStrToInt32(text, port) || port < 0 || port > 65535) return 8082;
  return port;
}

bool Settings::SwitchOn(const std::string& text) {
  std::string t = text::LowerAscii(text::Trim(text));
  return t == "on" || t == "1" || t == "true" || t == "yes";
}

bool Settings::Switch(const std::string& text) {
  std::string t = text::LowerAscii(text);
  return !(t.empty() || t == "0" || t == "false" || t == "no" || t == "off");
}

}  // namespace velmora::app
