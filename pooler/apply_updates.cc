#include "pooler/apply_updates.h"

#include <utility>

#include "pipeline/data_module.h"
#include "platform/db/row_writer.h"
#include "platform/db/table.h"
#include "platform/error.h"
#include "pooler/batch_statements.h"
#include "pooler/connection_state.h"
#include "pooler/key_replies.h"
#include "pooler/massive_cache.h"
#include "pooler/param_binding.h"
#include "pooler/reflected_rows.h"
#include "pooler/rest_driver_mysql.h"

namespace velmora::pooler {
namespace {

using db::TDBConnection;
using formats::TJSONValue;

// A statement of a line, or a commit, that failed: reported through the error flag, unlike
// the failures of preparing a row, which leave the operation.
class StatementFailed : public Error {
 public:
  using Error::Error;
};

// The data module's update-batch hooks, each called only when assigned.
class Hooks {
 public:
  Hooks(pipeline::TServerMethodDataModule* dm, TMassiveDatasetBuffer& buffer)
      : dm_(dm), buffer_(buffer) {}

  void Begin() { Call(&Module::OnMassiveBegin); }
  void AfterStartTransaction() { Call(&Module::OnMassiveAfterStartTransaction); }
  void BeforeCommit() { Call(&Module::OnMassiveAfterBeforeCommit); }
  void AfterCommit() { Call(&Module::OnMassiveAfterAfterCommit); }
  void End() { Call(&Module::OnMassiveEnd); }
  bool Ignore() {
    bool ignore = false;
    if (dm_ && dm_->OnMassiveProcess) dm_->OnMassiveProcess(buffer_, ignore);
    return ignore;
  }
  void LineProcess(db::DataSet& rows) {
    if (dm_ && dm_->OnMassiveLineProcess) dm_->OnMassiveLineProcess(buffer_, rows);
  }

 private:
  using Module = pipeline::TServerMethodDataModule;
  void Call(pipeline::MassiveHandler Module::*hook) {
    if (dm_ && dm_->*hook) (dm_->*hook)(buffer_);
  }

  pipeline::TServerMethodDataModule* dm_;
  TMassiveDatasetBuffer& buffer_;
};

void StartTransactionIfNone(TDBConnection& c, Hooks& hooks) {
  if (c.InTransaction()) return;
  if (!c.AutoCommitUpdates) c.StartTransaction();
  hooks.AfterStartTransaction();
}

void CommitWithHooks(TDBConnection& c, Hooks& hooks) {
  if (!c.InTransaction()) return;
  hooks.BeforeCommit();
  try {
    if (!c.AutoCommitUpdates) c.Commit();
  } catch (const std::exception& e) {
    throw StatementFailed(e.what());
  }
  hooks.AfterCommit();
}

void AppendReflection(std::string& list, const std::string& reflection) {
  if (reflection.empty()) return;
  if (!list.empty()) list += ", ";
  list += reflection;
}

std::vector<std::string> KeyNames(const TMassiveDatasetBuffer& buffer) {
  std::vector<std::string> names;
  for (const TMassiveField& f : buffer.Fields()) {
    if (f.Key) names.push_back(f.Name);
  }
  return names;
}

// The lines of one batch applied on one query (the table form: on the table it names).
class LineLoop {
 public:
  LineLoop(TRESTDriverMySQL& driver, TMassiveDatasetBuffer& buffer, Hooks& hooks,
           db::TDBQuery& query)
      : driver_(driver), c_(*driver.Connection), buffer_(buffer), hooks_(hooks), query_(query) {}

  // The table form: lines go through `table`, and `params` reach OnTableBeforeOpen.
  void UseTable(db::DBTable& table, formats::TDWParams* params) {
    table_ = &table;
    tableParams_ = params;
  }
  // The massive cache: keys are recorded in, and looked up from, `replies`.
  void UseKeyReplies(TMassiveReply& replies) { replies_ = &replies; }

  // Every line, with a commit after each CommitRecords rows and at the end.
  void ApplyCommittingEvery(int32_t commitRecords) {
    int32_t counter = 1;
    for (buffer_.First(); !buffer_.Eof(); buffer_.Next()) {
      StartTransactionIfNone(c_, hooks_);
      if (hooks_.Ignore()) continue;
      ApplyLine();
      if (counter < commitRecords) {
        ++counter;
      } else {
        CommitWithHooks(c_, hooks_);
        counter = 1;
      }
    }
    CommitWithHooks(c_, hooks_);
  }

  // Every line, inside the transaction the caller holds.
  void Apply() {
    for (buffer_.First(); !buffer_.Eof(); buffer_.Next()) {
      if (hooks_.Ignore()) continue;
      ApplyLine();
    }
  }

  // The reflections of the rows written, joined by ", ".
  std::string reflections;

 private:
  void ApplyLine() {
    if (table_) {
      ApplyTableLine();
      return;
    }
    const TMassiveLine& line = buffer_.CurrentLine();
    query_.Close();
    query_.SetSQL({});  // nothing of the line before is bound to this one
    query_.SetSQL(LineStatement(buffer_, line));
    KeyReplyLookup keys;
    if (replies_) {
      keys = {replies_,
              buffer_.MasterCompTag().empty() ? buffer_.MyCompTag() : buffer_.MasterCompTag()};
    }
    BindLine(query_, buffer_, line, keys);
    if (Reflected(line)) {
      query_.Open();
      WriteRow(query_, buffer_.TableName());
      query_.Close();
      return;
    }
    Run([this] { query_.ExecSQL(); });
  }

  void ApplyTableLine() {
    db::DBTable& table = *table_;
    const TMassiveLine& line = buffer_.CurrentLine();
    table.Close();
    // Prepare() keeps the parameters of an unchanged filter: cleared, no value bound for the
    // line before can reach this line's row (a line without its old key finds none).
    table.SetSQL({});
    table.TableName = buffer_.TableName();
    switch (line.Mode) {
      case TMassiveMode::mmInsert:
        table.Filter = "1=0";
        break;
      case TMassiveMode::mmUpdate:
        // As its UPDATE does in ApplyUpdates, a line that names no row changes none, rather
        // than failing as a row gone since the client read it.
        if (!HasOldKeys(buffer_, line)) return;
        table.Filter = KeyCondition(buffer_, true, "", " and ");
        break;
      case TMassiveMode::mmDelete:
        table.Filter = KeyCondition(buffer_, false, "", " and ");
        break;
      default:
        return;  // the table form has no statement for other lines
    }
    // The key values are bound, never written into the filter.
    table.Prepare();
    BindLine(table, buffer_, line);
    const std::string target = db::QuoteTableName(table.TableName);
    if (line.Mode == TMassiveMode::mmDelete) {
      Run([&] {
        table.Open();
        if (!table.IsEmpty()) db::RowWriter(table, target, KeyNames(buffer_)).Delete();
      });
      return;
    }
    if (driver_.OnTableBeforeOpen) driver_.OnTableBeforeOpen(table, tableParams_, table.TableName);
    if (!table.Active()) table.Open();
    WriteRow(table, target);
  }

  bool Reflected(const TMassiveLine& line) const {
    return buffer_.ReflectChanges() &&
           (line.Mode == TMassiveMode::mmInsert || line.Mode == TMassiveMode::mmUpdate);
  }

  void WriteRow(db::TDBQuery& rows, const std::string& target) {
    AppendReflection(reflections,
                     WriteReflectedRow(ReflectedRow{rows, target, driver_, replies_}, buffer_));
    hooks_.LineProcess(rows);
  }

  template <class Statement>
  void Run(const Statement& statement) {
    try {
      statement();
    } catch (const std::exception& e) {
      throw StatementFailed(e.what());
    }
  }

  TRESTDriverMySQL& driver_;
  TDBConnection& c_;
  TMassiveDatasetBuffer& buffer_;
  Hooks& hooks_;
  db::TDBQuery& query_;
  db::DBTable* table_ = nullptr;
  formats::TDWParams* tableParams_ = nullptr;
  TMassiveReply* replies_ = nullptr;
};

// Runs `apply` (the lines and their commits) with the failure rules: a statement or commit
// that failed is rolled back and reported, OnMassiveEnd is called, and false is returned; a
// row failure is rolled back too, and leaves after OnMassiveEnd.
template <class Apply>
bool AppliedOrReported(TDBConnection& c, Hooks& hooks, bool& error, std::string& messageError,
                       const Apply& apply) {
  try {
    apply();
  } catch (const StatementFailed& e) {
    RollbackQuietly(c);
    error = true;
    messageError = e.what();
    hooks.End();
    return false;
  } catch (...) {
    RollbackQuietly(c);
    hooks.End();
    throw;
  }
  hooks.End();
  return true;
}

db::StringOptions QueryOptions(const TRESTDriverMySQL& driver) {
  return {driver.StrsTrim, driver.StrsEmpty2Null, driver.StrsTrim2Len};
}

// One update batch of ApplyUpdates or ApplyUpdatesTB: read, and the connection opened for it.
struct Batch {
  Batch(TRESTDriverMySQL& driver, const std::string& massive)
      : c(*driver.Connection), buffer(Read(massive)), state(c), hooks(driver.DataModule, buffer) {}

  static TMassiveDatasetBuffer Read(const std::string& massive) {
    TMassiveDatasetBuffer buffer;
    buffer.FromJSON(massive);
    return buffer;
  }

  // The lines with a commit every `commitRecords` rows; false after a failure reported
  // through the flag.
  bool Apply(LineLoop& loop, int32_t commitRecords, bool& error, std::string& messageError) {
    hooks.Begin();
    return AppliedOrReported(c, hooks, error, messageError,
                             [&] { loop.ApplyCommittingEvery(commitRecords); });
  }

  TDBConnection& c;
  TMassiveDatasetBuffer buffer;
  ConnectionState state;
  Hooks hooks;
};

std::unique_ptr<TJSONValue> ReflectionValue(const TRESTDriverMySQL& driver,
                                            const std::string& reflections) {
  return driver.StringValue("[" + reflections + "]", driver.EncodeStringsJSON);
}

}  // namespace

std::unique_ptr<TJSONValue> ApplyBatch(TRESTDriverMySQL& driver, const std::string& massive,
                                       const std::string& refreshSQL, formats::TDWParams* params,
                                       bool& error, std::string& messageError,
                                       int64_t& rowsAffected) {
  Batch batch(driver, massive);
  TDBConnection& c = batch.c;
  db::TDBQuery query(&c);
  query.FormatOptions = QueryOptions(driver);
  LineLoop loop(driver, batch.buffer, batch.hooks, query);
  if (!batch.Apply(loop, driver.CommitRecords, error, messageError)) {
    rowsAffected = query.RowsAffected();
    return nullptr;
  }
  std::unique_ptr<TJSONValue> result;
  if (!refreshSQL.empty() && loop.reflections.empty()) {
    try {
      query.Close();
      query.SetSQL({});
      query.SetSQL(refreshSQL);
      if (params) BindDeclaredParams(query, *params, true);
      query.Open();
      result = driver.DatasetValue(query);
      batch.state.Restore();
    } catch (const std::exception& e) {
      error = true;
      messageError = e.what();
      RollbackQuietly(c);
      CloseQuietly(c);
    }
  } else {
    if (!loop.reflections.empty()) result = ReflectionValue(driver, loop.reflections);
    batch.state.Restore();
  }
  rowsAffected = query.RowsAffected();
  return result;
}

std::unique_ptr<TJSONValue> ApplyBatchToTable(TRESTDriverMySQL& driver, const std::string& massive,
                                              formats::TDWParams* params, bool& error,
                                              std::string& messageError, int64_t& rowsAffected) {
  Batch batch(driver, massive);
  db::DBTable table(&batch.c);
  table.FormatOptions = QueryOptions(driver);
  LineLoop loop(driver, batch.buffer, batch.hooks, table);
  loop.UseTable(table, params);
  if (!batch.Apply(loop, driver.CommitRecords, error, messageError)) return nullptr;
  std::unique_ptr<TJSONValue> result;
  if (loop.reflections.empty()) {
    table.Close();
    table.TableName = batch.buffer.TableName();
    table.Filter.clear();
    table.OpenTable();
    result = driver.DatasetValue(table);
  } else {
    result = ReflectionValue(driver, loop.reflections);
  }
  rowsAffected = static_cast<int64_t>(table.RecordCount());
  batch.state.Restore();
  return result;
}

std::unique_ptr<TJSONValue> ApplyMassiveCache(TRESTDriverMySQL& driver,
                                              const std::string& massiveCache, bool& error,
                                              std::string& messageError) {
  TDBConnection& c = *driver.Connection;
  MassiveCache cache(massiveCache);
  ConnectionState state(c);
  db::TDBQuery query(&c);
  query.FormatOptions = QueryOptions(driver);
  TMassiveDatasetBuffer buffer;
  TMassiveReply replies;
  Hooks hooks(driver.DataModule, buffer);
  std::string reflections;
  // The client's Error starts the flag: a client that sent it set gets its rows applied
  // but never committed, so that retrying the cache cannot write its rows twice.
  auto fail = [&](const StatementFailed& e) {
    RollbackQuietly(c);
    error = true;
    messageError = e.what();
  };
  try {
    for (size_t i = 0; i < cache.BatchCount(); ++i) {
      StartTransactionIfNone(c, hooks);
      cache.ReadBatch(i, buffer);
      hooks.Begin();
      LineLoop loop(driver, buffer, hooks, query);
      loop.UseKeyReplies(replies);
      loop.Apply();
      AppendReflection(reflections, loop.reflections);
    }
  } catch (const StatementFailed& e) {
    fail(e);  // the whole cache is one transaction: nothing of it stays
  } catch (...) {
    RollbackQuietly(c);
    throw;
  }
  if (error) {
    RollbackQuietly(c);  // an open link given back later must not commit the cache either
  } else {
    try {
      CommitWithHooks(c, hooks);
    } catch (const StatementFailed& e) {
      fail(e);
    }
    hooks.End();
  }
  std::unique_ptr<TJSONValue> result = ReflectionValue(driver, reflections);
  state.Restore();
  return result;
}

}  // namespace velmora::pooler
