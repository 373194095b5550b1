// WindowConfiguration: what the window's LerConfiguracoes and GravarConfiguracoes do with
// the configuration file, the service and the connection of the global data module, kept
// apart from the window so that it runs without a display. The window copies its three
// edit fields into ConfigFields, calls in, and shows the fields and buttons it gets back.
// Runs on the window's thread only; the service must not be serving while this runs (both
// methods stop it first).
#pragma once

#include <string>

#include "app/settings.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/db/connection.h"

namespace velmora::app {

// The texts of edtBanco, edtPorta and edtNomeBanco.
struct ConfigFields {
  std::string edtBanco;
  std::string edtPorta;
  std::string edtNomeBanco;
};

class WindowConfiguration {
 public:
  // All three must outlive this object.
  WindowConfiguration(const Settings& settings, pipeline::TRESTServicePooler& service,
                      db::TDBConnection& dbConn);

  // Reads the file into `fields`, stops the service, rebuilds and opens the connection
  // (the first password, then the fallback one), and gives the service the port and the
  // request-time data modules the host and database. False when neither password
  // connected: the window then enables ButtonStop and disables ButtonStart. Raises nothing
  // for a connection failure.
  bool LerConfiguracoes(ConfigFields& fields);

  // Replaces a port that is no 32-bit whole number by "8082" (in `fields` too), refuses a
  // whole number outside 1-65535 (velmora::Error naming it; nothing is written or stopped),
  // writes the fields that the environment does not set to the file, stops the service and
  // reopens the connection with the first password only. Raises velmora::Error when the
  // file cannot be written or the connection cannot open.
  void GravarConfiguracoes(ConfigFields& fields);

 private:
  // The connection's port line: the configured database port, 3306 by default.
  std::string DatabasePort() const;

  // Constant after construction.
  const Settings& settings_;
  pipeline::TRESTServicePooler& service_;
  db::TDBConnection& dbConn_;
};

}  // namespace velmora::app
