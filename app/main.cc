// ServidorVelmora: the program. See HelpText (program.cc) for its options, settings and
// exit codes.
#include <cstdio>
#include <exception>

#include "app/log.h"
#include "app/program.h"
#include "platform/text/locale_settings.h"

int main(int argc, char** argv) {
  using namespace velmora::app;
  velmora::text::LoadFormatSettingsFromLocale();
  ProgramOptions options = ParseOptions(argc, argv);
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
  try {
    Settings settings(ProgramIniPath());
    if (!options.headless) {
      Log("the window is not available in this build; run with --headless");
      return kExitNoDisplay;
    }
    return RunHeadless(settings);
  } catch (const std::exception& e) {
    Log(e.what());
    return kExitFailure;
  }
}
