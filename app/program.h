// The program's command line, its exit codes and the headless mode, which runs the HTTP
// service without a window until SIGINT or SIGTERM.
#pragma once

#include <string>

#include "app/settings.h"

namespace velmora::app {

// Exit codes, as --help and README.md tell them.
enum ExitCode {
  kExitStopped = 0,      // stopped cleanly (signal, or the operator ended the window)
  kExitFailure = 1,      // an unexpected error ended the program
  kExitUsage = 2,        // unknown option
  kExitStartFailed = 3,  // the HTTP service did not start (port in use, bad settings...)
  kExitNoDisplay = 4,    // the window was asked for where there is no display
};

struct ProgramOptions {
  bool headless = false;
  bool help = false;
  bool version = false;
  bool openapi = false;  // print the API's OpenAPI document
  std::string error;     // the first argument that is no option, when there is one
};

ProgramOptions ParseOptions(int argc, const char* const* argv);

// --help: the options, every setting with its default and the exit codes.
std::string HelpText();
std::string VersionText();
// The program's own version, as --version and the metrics' build info tell it.
const char* ProgramVersion();

// The headless mode. REQUIRES: called before any other thread starts (it blocks SIGINT
// and SIGTERM for every thread, so that only its own wait receives them).
int RunHeadless(const Settings& settings);

}  // namespace velmora::app
