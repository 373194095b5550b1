#include "platform/db/query.h"

#include <mysql.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "platform/db/sql_params.h"
#include "platform/error.h"
#include "platform/text/date_time.h"
#include "platform/text/strings.h"

namespace velmora::db {
namespace {

constexpr unsigned kBinaryCharset = 63;

// How a cell's text becomes a value.
enum class Cell { kInteger, kFloat, kBoolean, kDate, kTime, kText, kBytes };

Cell CellOf(FieldType t) {
  if (IsIntegerField(t)) return Cell::kInteger;
  if (IsFloatField(t)) return Cell::kFloat;
  switch (t) {
    case FieldType::ftBoolean:
      return Cell::kBoolean;
    case FieldType::ftDate:
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
      return Cell::kDate;
    case FieldType::ftTime:
      return Cell::kTime;
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
    case FieldType::ftBlob:
      return Cell::kBytes;
    default:
      return Cell::kText;
  }
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]]" or "[-]HH:MM:SS" as a day count; zero dates are null.
Variant TemporalValue(std::string_view t, bool timeOnly) {
  text::DateTimeParts p;
  int fraction = 0;
  const char* s = t.data();
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n && i < t.size(); ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  if (timeOnly) {
    size_t c1 = t.find(':');
    if (c1 == std::string_view::npos) return Variant::Null();
    p.hour = std::atoi(std::string(t.substr(0, c1)).c_str());
    p.minute = num(c1 + 1, 2);
    p.second = num(c1 + 4, 2);
    double days = (p.hour * 3600.0 + p.minute * 60.0 + p.second) / 86400.0;
    return Variant::DateTime(days);
  }
  if (t.size() < 10) return Variant::Null();
  p.year = num(0, 4), p.month = num(5, 2), p.day = num(8, 2);
  if (p.year == 0 || p.month == 0 || p.day == 0) return Variant::Null();
  if (t.size() >= 19) p.hour = num(11, 2), p.minute = num(14, 2), p.second = num(17, 2);
  if (t.size() >= 23 && t[19] == '.') fraction = num(20, 3);
  p.millisecond = fraction;
  return Variant::DateTime(text::EncodeDateTime(p));
}

Variant CellValue(Cell kind, const char* data, unsigned long length) {
  std::string_view t(data, length);
  switch (kind) {
    case Cell::kInteger: {
      int64_t v;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return Variant(v);
      uint64_t u;
      r = std::from_chars(t.data(), t.data() + t.size(), u);
      if (r.ec == std::errc()) return Variant(static_cast<int64_t>(u));
      return Variant(std::string(t));
    }
    case Cell::kFloat: {
      double v;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc()) return Variant(v);
      return Variant(std::string(t));
    }
    case Cell::kBoolean:
      return Variant(t != "0" && !t.empty());
    case Cell::kDate:
      return TemporalValue(t, false);
    case Cell::kTime:
      return TemporalValue(t, true);
    case Cell::kBytes:
      return Variant::Bytes(std::string(t));
    case Cell::kText:
      return Variant(std::string(t));
  }
  return Variant(std::string(t));
}

unsigned CharMaxLen(unsigned charsetnr) {
  const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(charsetnr);
  return cs && cs->char_maxlen > 0 ? cs->char_maxlen : 1;
}

FieldDef DefOf(const MYSQL_FIELD& f) {
  FieldDef d;
  d.Name = f.name;
  d.DataType = FieldTypeOfColumn(f.type, f.flags, f.charsetnr, f.length, f.decimals);
  switch (d.DataType) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftWideString:
      d.Size = static_cast<int>(f.length / CharMaxLen(f.charsetnr));
      break;
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
      d.Size = static_cast<int>(f.length);
      break;
    case FieldType::ftBCD:
    case FieldType::ftFMTBcd:
      // The display length counts the sign and the point: digits are what is left.
      d.Precision = static_cast<int>(f.length) - (f.decimals > 0 ? 1 : 0) -
                    ((f.flags & UNSIGNED_FLAG) ? 0 : 1);
      d.Scale = static_cast<int>(f.decimals);
      d.Size = d.Scale;
      break;
    default:
      break;
  }
  d.InKey = f.flags & PRI_KEY_FLAG;
  d.Required = (f.flags & NOT_NULL_FLAG) && !(f.flags & AUTO_INCREMENT_FLAG);
  d.AutoInc = f.flags & AUTO_INCREMENT_FLAG;
  d.ReadOnly = d.AutoInc || f.org_name == nullptr || f.org_name[0] == '\0';
  return d;
}

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

[[noreturn]] void RaiseStmt(MYSQL_STMT* st) { throw Error(mysql_stmt_error(st)); }

// Parameter buffers that stay alive while the statement runs.
struct BoundParams {
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<double> reals;
  std::vector<MYSQL_TIME> times;
  std::vector<std::string> texts;
  std::vector<unsigned long> lengths;

  void Bind(const std::vector<const Variant*>& values) {
    size_t n = values.size();
    binds.assign(n, MYSQL_BIND{});
    ints.assign(n, 0);
    reals.assign(n, 0);
    times.assign(n, MYSQL_TIME{});
    texts.assign(n, std::string());
    lengths.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const Variant& v = *values[i];
      MYSQL_BIND& b = binds[i];
      switch (v.type()) {
        case Variant::Type::kUnassigned:
        case Variant::Type::kNull:
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case Variant::Type::kInteger:
        case Variant::Type::kBoolean:
          ints[i] = v.ToInt64();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          break;
        case Variant::Type::kFloat:
        case Variant::Type::kCurrency:
          reals[i] = v.ToDouble();
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &reals[i];
          break;
        case Variant::Type::kDateTime: {
          text::DateTimeParts p = text::DecodeDateTime(v.ToDateTime());
          MYSQL_TIME& t = times[i];
          t.year = p.year, t.month = p.month, t.day = p.day;
          t.hour = p.hour, t.minute = p.minute, t.second = p.second;
          t.second_part = static_cast<unsigned long>(p.millisecond) * 1000;
          t.time_type = MYSQL_TIMESTAMP_DATETIME;
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &t;
          break;
        }
        case Variant::Type::kBytes:
        case Variant::Type::kString:
          texts[i] = v.ToString();
          lengths[i] = texts[i].size();
          b.buffer_type = v.type() == Variant::Type::kBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
          b.buffer = texts[i].data();
          b.buffer_length = lengths[i];
          b.length = &lengths[i];
          break;
      }
    }
  }
};

}  // namespace

FieldType FieldTypeOfColumn(int mysqlType, unsigned flags, unsigned charsetnr, unsigned long length,
                            unsigned decimals) {
  const bool isUnsigned = flags & UNSIGNED_FLAG;
  const bool binary = charsetnr == kBinaryCharset;
  switch (static_cast<enum_field_types>(mysqlType)) {
    // MySQL column type      -> field type
    case MYSQL_TYPE_TINY:
      return isUnsigned ? FieldType::ftByte : FieldType::ftShortint;
    case MYSQL_TYPE_SHORT:
      return isUnsigned ? FieldType::ftWord : FieldType::ftSmallint;
    case MYSQL_TYPE_YEAR:
      return FieldType::ftSmallint;
    case MYSQL_TYPE_INT24:
      return FieldType::ftInteger;
    case MYSQL_TYPE_LONG:
      if (flags & AUTO_INCREMENT_FLAG) return FieldType::ftAutoInc;
      return isUnsigned ? FieldType::ftLongWord : FieldType::ftInteger;
    case MYSQL_TYPE_LONGLONG:
      return FieldType::ftLargeint;
    case MYSQL_TYPE_FLOAT:
      return FieldType::ftSingle;
    case MYSQL_TYPE_DOUBLE:
      return FieldType::ftFloat;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return FieldType::ftFMTBcd;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return FieldType::ftDate;
    case MYSQL_TYPE_TIME:
      return FieldType::ftTime;
    case MYSQL_TYPE_DATETIME:
      return FieldType::ftDateTime;
    case MYSQL_TYPE_TIMESTAMP:
      return FieldType::ftTimeStamp;
    case MYSQL_TYPE_BIT:
      return length <= 1 ? FieldType::ftBoolean : FieldType::ftLargeint;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      return binary ? FieldType::ftVarBytes : FieldType::ftString;
    case MYSQL_TYPE_STRING:
      return binary ? FieldType::ftBytes : FieldType::ftFixedChar;
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return FieldType::ftString;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
      return binary ? FieldType::ftBlob : FieldType::ftMemo;
    case MYSQL_TYPE_JSON:
      return FieldType::ftMemo;
    case MYSQL_TYPE_GEOMETRY:
      return FieldType::ftBlob;
    case MYSQL_TYPE_NULL:
      return FieldType::ftString;
    default:
      return FieldType::ftUnknown;
  }
  (void)decimals;
}

void TDBQuery::SetSQL(std::string_view sql) {
  sql_ = std::string(sql);
  ParsedSql parsed = ParseNamedParams(sql);
  prepared_ = std::move(parsed.sql);
  placeholders_ = std::move(parsed.names);
  std::vector<QueryParam> params;
  for (const std::string& name : placeholders_) {
    bool seen = false;
    for (const QueryParam& p : params) seen = seen || text::EqualsIgnoreCase(p.Name, name);
    if (seen) continue;
    QueryParam* old = FindParam(name);
    params.push_back(old ? *old : QueryParam(name, FieldType::ftUnknown));
  }
  params_ = std::move(params);
}

QueryParam* TDBQuery::FindParam(std::string_view name) {
  for (QueryParam& p : params_) {
    if (text::EqualsIgnoreCase(p.Name, name)) return &p;
  }
  return nullptr;
}

QueryParam& TDBQuery::ParamByName(std::string_view name) {
  QueryParam* p = FindParam(name);
  if (!p) throw Error("Parameter '" + std::string(name) + "' not found");
  return *p;
}

void TDBQuery::Open() { Run(true, 1); }
int64_t TDBQuery::ExecSQL() { return Run(false, 1); }
int64_t TDBQuery::Execute(size_t arraySize) { return Run(false, arraySize); }

int64_t TDBQuery::Run(bool fetch, size_t arraySize) {
  if (!Connection) throw Error("The query has no connection");
  MYSQL* m = static_cast<MYSQL*>(Connection->Handle());
  rowsAffected_ = 0;
  if (fetch) Close();

  if (placeholders_.empty() && arraySize <= 1) {
    if (mysql_real_query(m, prepared_.data(), prepared_.size()) != 0) {
      Connection->RaiseLastError("query");
    }
    bool fetched = false;
    do {
      std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_store_result(m));
      if (res) {
        if (fetch && !fetched) {
          fetched = true;
          unsigned n = mysql_num_fields(res.get());
          MYSQL_FIELD* f = mysql_fetch_fields(res.get());
          std::vector<FieldDef> defs;
          std::vector<Cell> cells;
          for (unsigned i = 0; i < n; ++i) {
            defs.push_back(DefOf(f[i]));
            cells.push_back(CellOf(defs.back().DataType));
          }
          SetFields(std::move(defs));
          rows_.reserve(mysql_num_rows(res.get()));
          while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
            unsigned long* lengths = mysql_fetch_lengths(res.get());
            std::vector<Variant> values;
            values.reserve(n);
            for (unsigned i = 0; i < n; ++i) {
              values.push_back(row[i] ? CellValue(cells[i], row[i], lengths[i]) : Variant::Null());
            }
            rows_.push_back(std::move(values));
          }
        }
      } else if (mysql_field_count(m) == 0) {
        rowsAffected_ += static_cast<int64_t>(mysql_affected_rows(m));
        lastInsertId_ = mysql_insert_id(m);
      } else {
        Connection->RaiseLastError("query");
      }
      int next = mysql_next_result(m);
      if (next > 0) Connection->RaiseLastError("query");
      if (next < 0) break;
    } while (true);
    if (fetch && !fetched) SetFields({});
    First();
    return rowsAffected_;
  }

  std::unique_ptr<MYSQL_STMT, StmtCloser> st(mysql_stmt_init(m));
  if (!st) Connection->RaiseLastError("statement");
  if (mysql_stmt_prepare(st.get(), prepared_.data(), prepared_.size()) != 0) RaiseStmt(st.get());
  size_t runs = arraySize == 0 ? 0 : arraySize;
  for (size_t run = 0; run < runs; ++run) {
    std::vector<const Variant*> values;
    for (const std::string& name : placeholders_) {
      const QueryParam& p = ParamByName(name);
      values.push_back(arraySize > 1 && run < p.ArrayValues.size() ? &p.ArrayValues[run]
                                                                   : &p.Value);
    }
    BoundParams bound;
    bound.Bind(values);
    if (!values.empty() && mysql_stmt_bind_param(st.get(), bound.binds.data()) != 0) {
      RaiseStmt(st.get());
    }
    if (mysql_stmt_execute(st.get()) != 0) RaiseStmt(st.get());
    rowsAffected_ += std::max<int64_t>(0, static_cast<int64_t>(mysql_stmt_affected_rows(st.get())));
    lastInsertId_ = mysql_stmt_insert_id(st.get());
    std::unique_ptr<MYSQL_RES, ResultFreer> meta(mysql_stmt_result_metadata(st.get()));
    if (!meta) continue;
    unsigned n = mysql_num_fields(meta.get());
    MYSQL_FIELD* f = mysql_fetch_fields(meta.get());
    std::vector<FieldDef> defs;
    std::vector<Cell> cells;
    for (unsigned i = 0; i < n; ++i) {
      defs.push_back(DefOf(f[i]));
      cells.push_back(CellOf(defs.back().DataType));
    }
    // Every column arrives as text (the client converts numbers and dates), grown on demand.
    std::vector<MYSQL_BIND> out(n);
    std::vector<std::string> buffers(n, std::string(256, '\0'));
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    for (unsigned i = 0; i < n; ++i) {
      out[i].buffer_type = cells[i] == Cell::kBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
      out[i].buffer = buffers[i].data();
      out[i].buffer_length = buffers[i].size();
      out[i].length = &lengths[i];
      out[i].is_null = &nulls[i];
      out[i].error = &errors[i];
    }
    if (mysql_stmt_bind_result(st.get(), out.data()) != 0) RaiseStmt(st.get());
    if (mysql_stmt_store_result(st.get()) != 0) RaiseStmt(st.get());
    if (fetch) SetFields(std::move(defs));
    for (;;) {
      int rc = mysql_stmt_fetch(st.get());
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) RaiseStmt(st.get());
      if (!fetch) continue;
      std::vector<Variant> values;
      values.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) {
          values.push_back(Variant::Null());
          continue;
        }
        if (lengths[i] > buffers[i].size()) {
          std::string whole(lengths[i], '\0');
          MYSQL_BIND one{};
          one.buffer_type = out[i].buffer_type;
          one.buffer = whole.data();
          one.buffer_length = whole.size();
          one.length = &lengths[i];
          if (mysql_stmt_fetch_column(st.get(), &one, i, 0) != 0) RaiseStmt(st.get());
          values.push_back(CellValue(cells[i], whole.data(), lengths[i]));
        } else {
          values.push_back(CellValue(cells[i], buffers[i].data(), lengths[i]));
        }
      }
      rows_.push_back(std::move(values));
    }
    mysql_stmt_free_result(st.get());
  }
  if (Connection->AutoCommitUpdates && Connection->InTransaction() && !fetch) {
    Connection->Commit();
    Connection->StartTransaction();
  }
  if (fetch && !active_) SetFields({});
  First();
  return rowsAffected_;
}

}  // namespace velmora::db
