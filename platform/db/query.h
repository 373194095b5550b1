// TDBQuery: SQL text with ":name" parameters run on a TDBConnection. Values always travel
// as prepared-statement parameters, never spliced into the text. Open fetches every row
// into the query's own dataset, with field definitions from the server's metadata;
// ExecSQL runs a statement; Execute runs it once per parameter set of an array.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/dataset.h"
#include "platform/db/query_param.h"

namespace velmora::db {

// How a query reads its text columns: trailing blanks of fixed-width texts trimmed, empty
// texts read as null, texts cut to their declared length (in characters).
struct StringOptions {
  bool StrsTrim = false;
  bool StrsEmpty2Null = false;
  bool StrsTrim2Len = false;
};

class TDBQuery : public DataSet {
 public:
  explicit TDBQuery(TDBConnection* connection = nullptr) : Connection(connection) {}

  TDBConnection* Connection;
  StringOptions FormatOptions;

  const std::string& SQL() const { return sql_; }
  // Sets the text and creates its parameters (keeping the values of same-named ones).
  void SetSQL(std::string_view sql);
  std::vector<QueryParam>& Params() { return params_; }
  // REQUIRES: a parameter of that name; raises Error otherwise.
  QueryParam& ParamByName(std::string_view name);
  QueryParam* FindParam(std::string_view name);

  // Runs the statement and fetches all its rows.
  void Open();
  // Runs a statement that returns no rows; the number of rows it changed.
  int64_t ExecSQL();
  // Runs the statement once for each of `arraySize` parameter sets: set i takes every
  // parameter's ArrayValues[i] (never Value, also for one set); the rows changed by all of
  // them. Raises Error naming the first parameter with fewer than `arraySize` array values,
  // before any set runs.
  int64_t Execute(size_t arraySize);
  int64_t RowsAffected() const { return rowsAffected_; }
  uint64_t LastInsertId() const { return lastInsertId_; }
  // The generated key of each parameter set the last ExecSQL or Execute ran, in order (0 for a
  // set that generated none); empty after a statement without parameters.
  const std::vector<uint64_t>& InsertIds() const { return insertIds_; }

 private:
  // Runs `sets` parameter sets, from the array values or (one set) from Value.
  int64_t Run(bool fetch, size_t sets, bool fromArrays);
  // The text protocol, for one run without parameters (several results allowed).
  void RunText(void* mysql, bool fetch);
  void RunPrepared(void* mysql, bool fetch, size_t sets, bool fromArrays);
  bool HasStringOptions() const {
    return FormatOptions.StrsTrim || FormatOptions.StrsEmpty2Null || FormatOptions.StrsTrim2Len;
  }

  std::string sql_;
  std::vector<std::string> placeholders_;  // parameter names in "?" order
  std::string prepared_;                   // the text with "?" placeholders
  std::vector<QueryParam> params_;
  int64_t rowsAffected_ = 0;
  uint64_t lastInsertId_ = 0;
  std::vector<uint64_t> insertIds_;
};

// The field type of a column as the server describes it (the mapping table).
FieldType FieldTypeOfColumn(int mysqlType, unsigned flags, unsigned charsetnr, unsigned long length,
                            unsigned decimals);

}  // namespace velmora::db
