#include "pooler/pooler_commands.h"

#include <string>
#include <string_view>

#include "formats/base64.h"
#include "pipeline/event_dispatch.h"
#include "pipeline/server_events.h"
#include "platform/error.h"
#include "platform/text/strings.h"
#include "pooler/pooler_db.h"

namespace velmora::pooler {
namespace {

using formats::TJSONParam;
using pipeline::ServiceContext;

constexpr char kNok[] = "{\"MESSAGE\":\"NOK\", \"RESULT\":\"NOK\"}";

bool AccessAllowed(const std::string& componentTag, const std::string& requestTag) {
  return text::TrimView(componentTag).empty() || componentTag == requestTag;
}

// The first pooler of the data module whose full name is `name`: exactly, or without
// regard to letter case.
TRESTPoolerDB* FindPooler(const pipeline::TServerMethodDataModule& dm, const std::string& name,
                          bool exact) {
  for (const auto& component : dm.Components()) {
    auto* pooler = dynamic_cast<TRESTPoolerDB*>(component.get());
    if (!pooler) continue;
    std::string full = FullName(dm, *pooler);
    if (exact ? full == name : text::EqualsIgnoreCase(full, name)) return pooler;
  }
  return nullptr;
}

// The full names of the components of type T the request's access tag may use, joined
// by "|".
template <class T>
std::string ComponentList(const ServiceContext& context) {
  std::string list;
  for (const auto& component : context.dataModule.Components()) {
    auto* c = dynamic_cast<T*>(component.get());
    if (!c || !AccessAllowed(c->AccessTag, context.state.accessTag)) continue;
    if (!list.empty()) list += "|";
    list += FullName(context.dataModule, *c);
  }
  return list;
}

// Result is created when the request lacks it; `makeOutput` also turns one the request
// sent into an output parameter.
template <class T>
bool ListComponents(ServiceContext& context, bool makeOutput) {
  TJSONParam* result = context.state.params->GetRecName("Result");
  if (!result) {
    result = &context.state.params->CreateParam("Result");
    result->SetObjectDirection(formats::TObjectDirection::odOUT);
  }
  if (makeOutput) result->SetObjectDirection(formats::TObjectDirection::odOUT);
  result->SetValue(ComponentList<T>(context), result->Encoded());
  context.state.resultText = std::string(pipeline::kOkResult);
  return true;
}

bool GetPoolerList(ServiceContext& context) { return ListComponents<TRESTPoolerDB>(context, true); }

bool GetServerEventsList(ServiceContext& context) {
  return ListComponents<pipeline::TDWServerEvents>(context, false);
}

bool EchoPooler(ServiceContext& context) {
  formats::TDWParams& params = *context.state.params;
  std::string address;
  bool accessFailed = false;
  if (TJSONParam* name = params.GetRecName("Pooler")) {
    // Letter case counts here, unlike in every other command.
    if (TRESTPoolerDB* pooler = FindPooler(context.dataModule, name->AsString(), true)) {
      if (!AccessAllowed(pooler->AccessTag, context.state.accessTag)) {
        accessFailed = true;
      } else {
        address = context.state.remoteAddress.empty() ? "127.0.0.1" : context.state.remoteAddress;
      }
    }
  }
  if (TJSONParam* result = params.GetRecName("Result")) {
    result->SetObjectDirection(formats::TObjectDirection::odOUT);
    result->SetValue(address, result->Encoded());
  }
  if (!address.empty()) {
    context.state.resultText = std::string(pipeline::kOkResult);
    return true;
  }
  context.state.resultText = accessFailed
                                 ? "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Access tag...\"}"
                                 : "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Pooler Name...\"}";
  context.state.status = 405;
  return false;
}

// One run of a command that works through a pooler's driver: the request, the pooler, and
// the outcome until it is written back.
struct CommandRun {
  ServiceContext& context;
  formats::TDWParams& params;
  TRESTPoolerDB& pooler;
  TRESTDriver& driver;
  TJSONParam& errorParam;
  TJSONParam& messageParam;
  bool error = false;
  std::string message;
  int64_t rowsAffected = 0;

  const pipeline::RequestFlags& Flags() const { return context.state.flags; }

  CommandFlags StatementFlags(bool execute, bool binaryCompatible) const {
    return CommandFlags{execute, Flags().binaryRequest, Flags().metadata, binaryCompatible};
  }

  // An input read inside the guarded block: its absence is the command's failure.
  std::string Input(std::string_view name) const { return params.ParamByName(name).AsString(); }

  // The optional parameter list of the statement, decoded from "Params".
  std::unique_ptr<formats::TDWParams> StatementParams() const {
    TJSONParam* text = params.GetRecName("Params");
    if (!text) return nullptr;
    auto list = std::make_unique<formats::TDWParams>();
    list->FromJSON(text->AsString());
    return list;
  }

  void CopySettings() {
    driver.Encoding = pooler.Encoding;
    driver.StrsTrim = pooler.StrsTrim;
    driver.StrsEmpty2Null = pooler.StrsEmpty2Null;
    driver.StrsTrim2Len = pooler.StrsTrim2Len;
    driver.EncodeStringsJSON = Flags().encodeStrings;
  }

  // The guarded block: its failures become the command's error flag and message.
  template <class Work>
  void Guard(const Work& work) {
    try {
      if (!driver.ConnectionSet())
        throw Error("CustomConnection undefined on server driver selected");
      auto& definitions = context.state.connectionDefs;
      driver.PrepareConnection(definitions ? &*definitions : nullptr);
      work();
    } catch (const std::exception& e) {
      error = true;
      message = e.what();
    }
  }

  // MessageError (base64 of the message, never enciphered) and Error; RowsAffected when
  // the command counts rows and the request asks for them.
  void WriteBack(bool countsRows) {
    if (!message.empty()) {
      messageParam.SetCriptOptions(formats::TCripto{});
      messageParam.SetAsString(formats::EncodeStrings(message));
    }
    errorParam.SetAsBoolean(error);
    if (countsRows) {
      if (TJSONParam* rows = params.GetRecName("RowsAffected")) {
        rows->SetAsInteger(static_cast<int32_t>(rowsAffected));
      }
    }
  }

  TJSONParam* Result() const { return params.GetRecName("Result"); }
};

void SetEmpty(TJSONParam& param) { param.SetValue("", param.Encoded()); }

// The outcome of a statement or table: the binary rows, the driver's text, or nothing.
void StoreRows(CommandRun& run, const std::string& text, std::unique_ptr<MemoryStream>& rows) {
  TJSONParam* result = run.Result();
  if (!result) return;
  if (run.Flags().binaryRequest && !run.error && rows) {
    result->LoadFromStream(*rows);
  } else if (run.error || text.empty()) {
    SetEmpty(*result);
  } else {
    result->SetValue(text, result->Encoded());
  }
}

void ExecuteCommandPureJSON(CommandRun& run) {
  const bool execute = run.params.ParamByName("Execute").AsBoolean();
  run.CopySettings();
  std::string text;
  std::unique_ptr<MemoryStream> rows;
  run.Guard([&] {
    text =
        run.driver.ExecuteCommand(run.Input("SQL"), run.error, run.message, rows, run.rowsAffected,
                                  run.StatementFlags(execute, run.Flags().binaryCompatible));
  });
  run.WriteBack(true);
  StoreRows(run, text, rows);
}

void ExecuteCommandJSON(CommandRun& run) {
  const bool execute = run.params.ParamByName("Execute").AsBoolean();
  std::unique_ptr<formats::TDWParams> list = run.StatementParams();
  run.CopySettings();
  std::string text;
  std::unique_ptr<MemoryStream> rows;
  run.Guard([&] {
    std::string sql = run.Input("SQL");
    // Without a parameter list the compatible binary stream is never asked for.
    CommandFlags flags = run.StatementFlags(execute, list && run.Flags().binaryCompatible);
    text = list ? run.driver.ExecuteCommand(sql, *list, run.error, run.message, rows,
                                            run.rowsAffected, flags)
                : run.driver.ExecuteCommand(sql, run.error, run.message, rows, run.rowsAffected,
                                            flags);
  });
  run.WriteBack(true);
  StoreRows(run, text, rows);
}

void OpenTable(CommandRun& run, bool takesParams) {
  const std::string table = run.params.ParamByName("dwtablename").AsString();
  std::unique_ptr<formats::TDWParams> list = takesParams ? run.StatementParams() : nullptr;
  run.CopySettings();
  std::string text;
  std::unique_ptr<MemoryStream> rows;
  run.Guard([&] {
    CommandFlags flags = run.StatementFlags(false, run.Flags().binaryCompatible);
    text = list ? run.driver.ExecuteCommandTB(table, *list, run.error, run.message, rows, flags)
                : run.driver.ExecuteCommandTB(table, run.error, run.message, rows, flags);
  });
  run.WriteBack(true);  // a table counts no rows: 0
  StoreRows(run, text, rows);
}

void ExecuteCommandPureJSONTB(CommandRun& run) { OpenTable(run, false); }
void ExecuteCommandJSONTB(CommandRun& run) { OpenTable(run, true); }

// Update batches: Result, encryption off, gets the JSON text of the result value, or
// nothing; after an error it stays as the client sent it.
void StoreBatchResult(CommandRun& run, const std::unique_ptr<formats::TJSONValue>& value) {
  TJSONParam* result = run.Result();
  if (!result || run.error) return;
  result->SetCriptOptions(formats::TCripto{});
  if (value) {
    result->SetValue(value->ToJSON(), result->Encoded());
  } else {
    SetEmpty(*result);
  }
}

void ApplyUpdates(CommandRun& run) {
  std::unique_ptr<formats::TDWParams> list = run.StatementParams();
  run.CopySettings();
  std::unique_ptr<formats::TJSONValue> value;
  run.Guard([&] {
    std::string massive = run.Input("Massive");
    TJSONParam* sql = run.params.GetRecName("SQL");
    value = run.driver.ApplyUpdates(massive, sql ? sql->AsString() : std::string(), list.get(),
                                    run.error, run.message, run.rowsAffected);
  });
  run.WriteBack(true);
  StoreBatchResult(run, value);
}

// The table form: an SQL text sent along is not used.
void ApplyUpdatesTB(CommandRun& run) {
  std::unique_ptr<formats::TDWParams> list = run.StatementParams();
  run.CopySettings();
  std::unique_ptr<formats::TJSONValue> value;
  run.Guard([&] {
    std::string massive = run.Input("Massive");
    value =
        run.driver.ApplyUpdatesTB(massive, list.get(), run.error, run.message, run.rowsAffected);
  });
  run.WriteBack(true);
  StoreBatchResult(run, value);
}

// The caches: Result gets the result value's plain text, or nothing; after an error it
// stays as the client sent it.
template <class Operation>
void RunCache(CommandRun& run, std::string_view input, const Operation& operation) {
  run.CopySettings();
  std::unique_ptr<formats::TJSONValue> value;
  run.Guard([&] { value = operation(run.Input(input)); });
  run.WriteBack(false);
  TJSONParam* result = run.Result();
  if (!result || run.error) return;
  if (value) {
    result->SetValue(value->AsString(), result->Encoded());
  } else {
    SetEmpty(*result);
  }
}

void ApplyUpdates_MassiveCache(CommandRun& run) {
  RunCache(run, "MassiveCache", [&run](const std::string& cache) {
    return run.driver.ApplyUpdates_MassiveCache(cache, run.error, run.message);
  });
}

void ApplyUpdates_MassiveCacheTB(CommandRun& run) {
  RunCache(run, "MassiveCache", [&run](const std::string& cache) {
    return run.driver.ApplyUpdates_MassiveCacheTB(cache, run.error, run.message);
  });
}

void ProcessMassiveSQLCache(CommandRun& run) {
  RunCache(run, "MassiveSQLCache", [&run](const std::string& cache) {
    return run.driver.ProcessMassiveSQLCache(cache, run.error, run.message);
  });
}

// The names lists: Result (encryption off) gets each name followed by CR LF whenever the
// driver ran, with as much as it read when it failed.
template <class Read>
void ListNames(CommandRun& run, const Read& read) {
  run.CopySettings();
  run.Guard([&] {
    std::vector<std::string> names;
    read(names);
    if (TJSONParam* result = run.Result()) {
      std::string text;
      for (const std::string& name : names) text += name + "\r\n";
      result->SetCriptOptions(formats::TCripto{});
      result->SetValue(text, result->Encoded());
    }
  });
  run.WriteBack(false);
}

void GetTableNames(CommandRun& run) {
  ListNames(run, [&run](std::vector<std::string>& names) {
    run.driver.GetTableNames(names, run.error, run.message);
  });
}

void GetFieldNames(CommandRun& run) {
  ListNames(run, [&run](std::vector<std::string>& names) {
    run.driver.GetFieldNames(run.Input("TableName"), names, run.error, run.message);
  });
}

void GetKeyFieldNames(CommandRun& run) {
  ListNames(run, [&run](std::vector<std::string>& names) {
    run.driver.GetKeyFieldNames(run.Input("TableName"), names, run.error, run.message);
  });
}

// InsertMySQLReturnID and InsertMySQLReturnID_PARAMS do the same work.
void InsertMySQLReturnID(CommandRun& run) {
  std::unique_ptr<formats::TDWParams> list = run.StatementParams();
  run.CopySettings();
  int64_t key = -1;
  run.Guard([&] {
    std::string sql = run.Input("SQL");
    key = list ? run.driver.InsertMySQLReturnID(sql, *list, run.error, run.message)
               : run.driver.InsertMySQLReturnID(sql, run.error, run.message);
  });
  run.WriteBack(false);
  if (TJSONParam* result = run.Result()) {
    if (key == -1) {
      result->SetValue("-1", true);
    } else {
      // Keys are 64-bit; past 2^31 they travel as the same decimal text.
      result->SetValue(std::to_string(key), result->Encoded());
    }
  }
}

void OpenDatasets(CommandRun& run) {
  run.CopySettings();
  std::unique_ptr<formats::TJSONValue> value;
  run.Guard(
      [&] { value = run.driver.OpenDatasets(run.Input("LinesDataset"), run.error, run.message); });
  run.WriteBack(false);
  TJSONParam* result = run.Result();
  if (!result) return;
  if (!value) {
    SetEmpty(*result);  // the driver was never asked
  } else if (run.Flags().binaryRequest) {
    if (value->IsNull()) {
      SetEmpty(*result);
    } else {
      MemoryStream stream;
      value->SaveToStream(stream, value->Binary());
      result->LoadFromStream(stream);
    }
  } else {
    result->SetValue(value->ToJSON(), true);
  }
}

// The common routine of the commands that name a pooler; `body` runs once the pooler is
// found, its access tag passes and it has a driver.
void OnPooler(ServiceContext& context, void (*body)(CommandRun&)) {
  formats::TDWParams& params = *context.state.params;
  const std::string poolerName = params.ParamByName("Pooler").AsString();
  TRESTPoolerDB* pooler = FindPooler(context.dataModule, poolerName, false);
  if (!pooler) return;  // the parameters stay as the client sent them
  TJSONParam& messageParam = params.ParamByName("MessageError");
  TJSONParam& errorParam = params.ParamByName("Error");
  if (!AccessAllowed(pooler->AccessTag, context.state.accessTag)) {
    messageParam.SetAsString("Invalid Access tag...");
    errorParam.SetAsBoolean(true);
    return;
  }
  if (!pooler->RESTDriver) return;
  CommandRun run{context,
                 params,
                 *pooler,
                 *pooler->RESTDriver,
                 errorParam,
                 messageParam,
                 errorParam.AsBoolean(),
                 {},
                 0};
  body(run);
}

template <void (*Body)(CommandRun&)>
bool PoolerCommand(ServiceContext& context) {
  OnPooler(context, Body);
  const bool failed = context.state.params->ParamByName("Error").AsBoolean();
  context.state.resultText = failed ? std::string(kNok) : std::string(pipeline::kOkResult);
  return true;
}

struct Command {
  const char* name;
  bool (*run)(ServiceContext&);
};

// In the order the method dispatch tests them.
constexpr Command kCommands[] = {
    {"GetPoolerList", GetPoolerList},
    {"GetServerEventsList", GetServerEventsList},
    {"EchoPooler", EchoPooler},
    {"ExecuteCommandPureJSON", PoolerCommand<ExecuteCommandPureJSON>},
    {"ExecuteCommandPureJSONTB", PoolerCommand<ExecuteCommandPureJSONTB>},
    {"ExecuteCommandJSON", PoolerCommand<ExecuteCommandJSON>},
    {"ExecuteCommandJSONTB", PoolerCommand<ExecuteCommandJSONTB>},
    {"ApplyUpdates", PoolerCommand<ApplyUpdates>},
    {"ApplyUpdatesTB", PoolerCommand<ApplyUpdatesTB>},
    {"ApplyUpdates_MassiveCache", PoolerCommand<ApplyUpdates_MassiveCache>},
    {"ApplyUpdates_MassiveCacheTB", PoolerCommand<ApplyUpdates_MassiveCacheTB>},
    {"ProcessMassiveSQLCache", PoolerCommand<ProcessMassiveSQLCache>},
    {"GetTableNames", PoolerCommand<GetTableNames>},
    {"GetFieldNames", PoolerCommand<GetFieldNames>},
    {"GetKeyFieldNames", PoolerCommand<GetKeyFieldNames>},
    {"InsertMySQLReturnID_PARAMS", PoolerCommand<InsertMySQLReturnID>},
    {"InsertMySQLReturnID", PoolerCommand<InsertMySQLReturnID>},
    {"OpenDatasets", PoolerCommand<OpenDatasets>},
};

class Commands final : public pipeline::PoolerCommands {
 public:
  bool Run(const std::string& upperName, ServiceContext& context, bool& handled) const override {
    // upperName has no lower-case letter, so this is the same as comparing upper cases.
    for (const Command& command : kCommands) {
      if (!text::EqualsIgnoreCase(command.name, upperName)) continue;
      handled = command.run(context);
      return true;
    }
    return false;
  }
  bool MayName(const std::string& upperName) const override {
    for (const Command& command : kCommands) {
      if (text::EqualsIgnoreCase(command.name, upperName)) return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<const pipeline::PoolerCommands> PoolerCommandSet() {
  static const auto commands = std::make_shared<const Commands>();
  return commands;
}

}  // namespace velmora::pooler
