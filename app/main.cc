// ServidorVelmora: the program. "--headless" runs the HTTP service without a window until
// SIGINT or SIGTERM.
//
// Settings come from the environment (defaults in brackets):
//   VELMORA_PORT [8082]           TCP port of the HTTP service
//   VELMORA_HTTP_USER [rolbe]     Basic user name the app signs in with
//   VELMORA_HTTP_PASSWORD [rolbe] its password (never printed)
//   VELMORA_WEB_ROOT [www beside the program]  folder of the plain files served freely
//   VELMORA_POOLER_ACCESS_TAG [empty]  access tag the database pooler asks for
//   VELMORA_POOLER_DB_SERVERS [the shop database server]  servers that connection
//                                 definitions sent to the pooler may name (host[:port], ...)
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/os.h"
#include "platform/text/locale_settings.h"
#include "platform/text/number_format.h"
#include "pooler/pooler_commands.h"
#include "pooler/pooler_settings.h"

namespace {

using velmora::os::EnvOr;

int RunHeadless() {
  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  velmora::pooler::PoolerSettings& pooler = velmora::pooler::ProcessPoolerSettings();
  pooler.accessTag = EnvOr("VELMORA_POOLER_ACCESS_TAG", "");
  pooler.allowedServers =
      velmora::pooler::ParseDatabaseServers(EnvOr("VELMORA_POOLER_DB_SERVERS", ""));

  velmora::pipeline::TRESTServicePooler service;
  service.ServicePort = velmora::text::StrToInt32(EnvOr("VELMORA_PORT", "8082"));
  service.ServerThreadPoolCount = 32;
  service.WebRoot = EnvOr("VELMORA_WEB_ROOT", service.WebRoot);
  service.SetServerMethodClass(velmora::pipeline::ClassOf<velmora::orders::TDM>("TDM"));
  service.SetPoolerCommands(velmora::pooler::PoolerCommandSet());
  velmora::pipeline::TAuthOptionBasic* basic = service.AuthenticationOptions.Basic();
  basic->Username = EnvOr("VELMORA_HTTP_USER", basic->Username);
  basic->Password = EnvOr("VELMORA_HTTP_PASSWORD", basic->Password);

  service.SetActive(true);
  std::printf("ServidorVelmora: serving HTTP on port %u (stop with Ctrl+C)\n", service.BoundPort());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  std::printf("ServidorVelmora: stopping\n");
  service.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::text::LoadFormatSettingsFromLocale();
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }
  try {
    if (!headless) {
      std::fprintf(stderr, "The window is not available in this build; run with --headless.\n");
      return 2;
    }
    return RunHeadless();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ServidorVelmora: %s\n", e.what());
    return 1;
  }
}
