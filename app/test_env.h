// Settings for tests: an environment of their own (a map) pointed at the throwaway test
// database, and a configuration file in a scratch folder.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "app/settings.h"
#include "app/test_files.h"

namespace velmora::app::testing {

class TestSettings {
 public:
  TestSettings() {
    if (const char* port = std::getenv("VELMORA_TEST_DB_PORT")) vars["VELMORA_DB_PORT"] = port;
    vars["VELMORA_DB_PASSWORD"] = Password();
    vars["VELMORA_OVERRIDE_FILE"] = folder.File("sys.txt");
  }

  static std::string Password() {
    const char* pw = std::getenv("VELMORA_DB_PASSWORD");
    return pw ? pw : "5830146qe";
  }

  std::string IniPath() const { return folder.File("ServidorVelmora.ini"); }
  Settings Make() const {
    return Settings(IniPath(), [vars = vars](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    });
  }
  // A file that points at the test database.
  void WriteTestIni(const std::string& host = "127.0.0.1", const std::string& port = "0") const {
    WriteFile(IniPath(), "[Banco]\nEndereco=" + host + "\nPorta=" + port + "\nNome=beleza\n");
  }

  ScratchFolder folder;
  std::map<std::string, std::string> vars;
};

}  // namespace velmora::app::testing
