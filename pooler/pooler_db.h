// The database pooler component of a data module and its MySQL driver. The driver runs
// the pooler commands on the data module's connection; the commands themselves belong to
// the pooler's own module of work and are not offered yet.
#pragma once

#include <string>

#include "pipeline/component.h"
#include "platform/db/connection.h"

namespace velmora::pooler {

class TRESTDriverMySQL : public pipeline::Component {
 public:
  explicit TRESTDriverMySQL(std::string name) : Component(std::move(name)) {}

  db::TDBConnection* Connection = nullptr;
  int CommitRecords = 100;  // rows applied between commits of an update batch
};

class TRESTPoolerDB : public pipeline::Component {
 public:
  explicit TRESTPoolerDB(std::string name) : Component(std::move(name)) {}

  TRESTDriverMySQL* RESTDriver = nullptr;
  bool Active = true;
  std::string AccessTag;
};

}  // namespace velmora::pooler
