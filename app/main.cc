// ServidorVelmora: the program. See HelpText (program.cc) for its options, settings and
// exit codes.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/log.h"
#include "app/program.h"
#include "app/window.h"
#include "platform/text/locale_settings.h"

namespace {

// Qt gives up with a long message of its own where there is no display; say what to do.
bool HaveDisplay() {
  // A variable that is set but empty counts as unset.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

int RunWindow(int argc, char** argv, const velmora::app::Settings& settings) {
  using namespace velmora::app;
  // Has to come before QApplication is built, because Qt ends the process itself when it finds no
  // display and kExitNoDisplay would not be returned.
  if (!HaveDisplay()) {
    Log("no display for the window (DISPLAY is not set); run with --headless to serve "
        "without one");
    return kExitNoDisplay;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("Servidor Velmora");
  QApplication::setApplicationDisplayName("Servidor Velmora");
  auto dm = std::make_unique<velmora::orders::TDM>();
  int code;
  {
    // The inner block destroys the window first, while the data module it was given and the
    // application still exist.
    TfrmServidorVelmora frmServidorVelmora(*dm, settings, {});
    frmServidorVelmora.show();
    code = application.exec();
  }
  return code == 0 ? kExitStopped : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::app;
  velmora::text::LoadFormatSettingsFromLocale();
  ProgramOptions options = ParseOptions(argc, argv);
  // An unknown option wins over the others: "--help --foo" prints the error and returns
  // kExitUsage. Help and version come before the settings are built, so they work whatever state
  // those are in.
  if (!options.error.empty()) {
    std::fprintf(stderr, "ServidorVelmora: unknown option \"%s\"; see --help\n",
                 options.error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitStopped;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitStopped;
  }
  // Exceptions from building the settings or from either way of running end here as one log line
  // and kExitFailure.
  try {
    Settings settings(ProgramIniPath());
    if (options.headless) return RunHeadless(settings);
    return RunWindow(argc, argv, settings);
  } catch (const std::exception& e) {
    Log(e.what());
    return kExitFailure;
  }
}
