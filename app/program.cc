/*
 * Turns the command line into options, builds the version and help texts, and runs the HTTP
 * service without a window until a signal stops it. Parsing only records what was asked and leaves
 * acting on it to the caller. The help text is generated from the same settings table that the
 * rest of the program reads. The headless run works in a fixed order: block the signals, settle
 * the database settings, configure the service, open the port, wait, stop.
 */
#include "app/program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/log.h"
#include "app/service_setup.h"
#include "pipeline/rest_service_pooler.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif

namespace velmora::app {

ProgramOptions ParseOptions(int argc, const char* const* argv) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--openapi") {
      options.openapi = true;
    } else if (options.error.empty()) {
      options.error = std::string(arg);
    }
  }
  return options;
}

const char* ProgramVersion() { return VELMORA_VERSION; }

std::string VersionText() { return std::string("ServidorVelmora ") + ProgramVersion() + "\n"; }

std::string HelpText() {
  std::string text =
      "Usage: ServidorVelmora [--headless] [--help] [--version] [--openapi]\n"
      "\n"
      "Serves the shop's sales app over HTTP beside its MySQL/MariaDB database. Without\n"
      "options it shows the operator's window, which needs a display.\n"
      "\n"
      "Options:\n"
      "  --headless  run the HTTP service without a window until SIGINT or SIGTERM\n"
      "  --help      print this text\n"
      "  --version   print the version\n"
      "  --openapi   print the API's description (OpenAPI 3.1, JSON; docs/openapi.json)\n"
      "\n"
      "Settings: an environment variable wins, then the configuration file (" +
      ProgramIniPath() +
      ", keys of section [Banco] unless another is named), then the\n"
      "default.\n";
  for (const SettingInfo& s : AllSettings()) {
    std::string line = std::string("  ") + s.env;
    if (s.iniKey) {
      line += " (file: ";
      // The section is printed only when it differs from kSection, which the introduction above
      // already names as the default.
      if (std::string_view(s.iniSection) != kSection)
        line += std::string("[") + s.iniSection + "] ";
      line += std::string(s.iniKey) + ")";
    }
    // A null `shown` falls back to the default text itself.
    std::string shown = s.shown ? s.shown : s.defaultText;
    line += " [" + shown + "]\n      " + s.meaning + "\n";
    text += line;
  }
  text +=
      "\n"
      "Exit codes: 0 stopped cleanly, 1 unexpected error, 2 bad usage, 3 the HTTP service\n"
      "did not start (port in use, bad settings), 4 no display for the window.\n";
  return text;
}

int RunHeadless(const Settings& settings) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the service exists, because threads started later inherit this mask. Otherwise
  // a signal could reach one of them and end the process by default action. One that arrives
  // during start-up stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The same settings as the window's: its file, and the override file's host in place
  // of the file's, unless the environment names the host.
  IniFile ini = settings.ReadIni();
  std::string host = settings.Value(Setting::kDbHost, ini);
  // A host from the environment wins outright, so the override file is not even consulted then.
  if (!settings.FromEnvironment(Setting::kDbHost)) {
    if (std::optional<std::string> overrideHost = settings.OverrideHost()) {
      host = *overrideHost;
      Log("database host \"" + host + "\" from " + settings.Value(Setting::kOverrideFile));
    }
  }
  // Shared settings, written before SetActive(true) so that they are complete when the first
  // request is served.
  orders::DatabaseSettings() = settings.Database(host, settings.Value(Setting::kDbName, ini));
  const orders::DbSettings& db = orders::DatabaseSettings();
  // The fallbacks "localhost" and "3306" are for the log line only; the stored settings keep their
  // empty fields.
  Log("settings file " + settings.IniPath() + "; database " + db.database + " on " +
      (db.host.empty() ? "localhost" : db.host) + ":" + (db.port.empty() ? "3306" : db.port));

  for (const std::string& warning : StartWarnings(settings)) Log(warning);

  pipeline::TRESTServicePooler service;
  try {
    ConfigureService(service, settings);
  } catch (const std::exception& e) {
    Log(std::string("the HTTP service did not start: ") + e.what());
    return kExitStartFailed;
  }
  ServeOrders(service);
  std::string portText = settings.Value(Setting::kPort, ini);
  service.ServicePort = Settings::ServicePort(portText);
  // The parsed number is turned back into text, so a setting that does not survive the round trip
  // is reported.
  if (std::to_string(service.ServicePort) != portText) {
    Log("the port \"" + portText + "\" is no port number; using 8082");
  }
  try {
    service.SetActive(true);
  } catch (const std::exception& e) {
    Log("the HTTP service did not start on port " + std::to_string(service.ServicePort) + ": " +
        e.what());
    return kExitStartFailed;
  }
  Log(std::string("serving ") + (service.UseSSL ? "HTTPS" : "HTTP") + " on port " +
      std::to_string(service.BoundPort()));
  int signal = 0;
  // The set holds two signals, so whatever is not SIGTERM here is SIGINT.
  sigwait(&stop, &signal);
  Log(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
  service.SetActive(false);
  if (service.StopLeftHandlers()) {
    // A handler that never returned may still use the service, the database settings and
    // the static objects: the process ends here, without unwinding or destructors.
    Log("stopped; a request still running was left behind");
    // _Exit does not flush stdio buffers, so pending output is written first.
    std::fflush(nullptr);
    std::_Exit(kExitStopped);
  }
  Log("stopped");
  return kExitStopped;
}

}  // namespace velmora::app
