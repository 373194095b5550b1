// The pooler commands: the eighteen method names that the method dispatch tests, in their
// order, before it looks for a server event (GetPoolerList, GetServerEventsList,
// EchoPooler, then the commands that find a pooler by name and hand the work to its
// driver). The commands report through the request's parameters Error, MessageError,
// RowsAffected and Result and answer OK or NOK with the pipeline's normal status. A pooler
// name the data module does not have changes nothing and answers from the Error sent; of
// such a request only Pooler and Error are read.
#pragma once

#include <memory>

#include "pipeline/service_methods.h"

namespace velmora::pooler {

// The commands for TRESTServicePooler::SetPoolerCommands. Stateless: one set serves every
// request at once.
std::shared_ptr<const pipeline::PoolerCommands> PoolerCommandSet();

}  // namespace velmora::pooler
