// ServidorVelmora: the program. See HelpText (program.cc) for its options, settings and
// exit codes.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/log.h"
#include "app/openapi.h"
#include "app/program.h"
#include "app/window.h"
#include "platform/metrics/service_metrics.h"
#include "platform/text/locale_settings.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Whether a stream socket connects within two seconds.
bool Connects(int family, const sockaddr* address, socklen_t length) {
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, address, length) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    ok = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
         error == 0;
  }
  close(fd);
  return ok;
}

// Whether the X server that `display` names ("[host]:n[.screen]") takes connections: its
// local socket (a file or the abstract name) or TCP port 6000 + n.
bool XServerAnswers(const std::string& display) {
  size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + number;
    for (bool abstract : {false, true}) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
      socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                                (abstract ? 1 : 0));
      if (Connects(AF_UNIX, reinterpret_cast<sockaddr*>(&a), length)) return true;
    }
    if (host == "unix") return false;
    host = "localhost";
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(6000 + std::stoi(number));
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    ok = Connects(a->ai_family, a->ai_addr, a->ai_addrlen);
  }
  freeaddrinfo(found);
  return ok;
}

// Why the window cannot open, or empty when it can (as far as can be told before Qt, which
// aborts the program where its display platform fails).
std::string DisplayProblem() {
  const std::string platform = Env("QT_QPA_PLATFORM");
  const std::string display = Env("DISPLAY");
  const bool x = platform.rfind("xcb", 0) == 0;
  if (!platform.empty() && !x) return {};  // offscreen, wayland...: Qt's own
  if (platform.empty() && display.empty() && !Env("WAYLAND_DISPLAY").empty()) return {};
  if (display.empty()) return "no display for the window (DISPLAY is not set)";
  if (XServerAnswers(display)) return {};
  if (platform.empty() && !Env("WAYLAND_DISPLAY").empty()) return {};
  return "no display for the window (DISPLAY \"" + display + "\" cannot be reached)";
}

// SIGTERM and SIGINT reach the window's thread through a pipe: the handler only writes the
// signal's number.
int signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const int saved = errno;
  unsigned char number = static_cast<unsigned char>(signal);
  ssize_t written = write(signalPipe[1], &number, 1);
  (void)written;
  errno = saved;
}

int RunWindow(int argc, char** argv, const velmora::app::Settings& settings) {
  using namespace velmora::app;
  if (std::string problem = DisplayProblem(); !problem.empty()) {
    Log(problem + "; run with --headless to serve without one");
    return kExitNoDisplay;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("Servidor Velmora");
  QApplication::setApplicationDisplayName("Servidor Velmora");
  // Installed first: a signal during the window's creation waits in the pipe.
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Log(std::string("cannot receive signals: ") + std::strerror(errno));
    return kExitFailure;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  auto dm = std::make_unique<velmora::orders::TDM>();
  int code;
  {
    TfrmServidorVelmora frmServidorVelmora(*dm, settings, {});
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&frmServidorVelmora] {
      unsigned char number = 0;
      while (read(signalPipe[0], &number, 1) == 1) {
        Log(std::string("stopping on ") + (number == SIGTERM ? "SIGTERM" : "SIGINT"));
        // The same bounded stop as the menu's, off the window's thread; then the loop ends.
        frmServidorVelmora.Quit();
      }
    });
    frmServidorVelmora.show();
    code = application.exec();
  }
  return code == 0 ? kExitStopped : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::app;
  velmora::text::LoadFormatSettingsFromLocale();
  velmora::metrics::SetBuildVersion(ProgramVersion());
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
  if (options.openapi) {
    std::fputs(OpenApiDocument().c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitStopped : kExitFailure;
  }
  try {
    Settings settings(ProgramIniPath());
    if (options.headless) return RunHeadless(settings);
    return RunWindow(argc, argv, settings);
  } catch (const std::exception& e) {
    Log(e.what());
    return kExitFailure;
  }
}
