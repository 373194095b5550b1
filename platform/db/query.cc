/*
 * Sends SQL to a MariaDB server and turns the replies into typed rows of the query's own dataset.
 * SetSQL splits the text into a "?" form, the placeholder order and the parameters; Run then takes
 * the text protocol for a single run with nothing to bind, and a prepared statement otherwise.
 * Both paths derive field definitions and a conversion per column from the server's metadata, so a
 * cell ends in the same text-to-Variant code whichever protocol carried it. Errors are raised as
 * exceptions, with handles held by owners that release them on the way out.
 */
#include "platform/db/query.h"

#include <mysql.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/blocking.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_params.h"
#include "platform/db/statement_canceller.h"
#include "platform/error.h"
#include "platform/text/date_time.h"
#include "platform/text/strings.h"

namespace velmora::db {
namespace {

// The collation number the server gives for columns of bytes. BLOB and TEXT, or VARBINARY and
// VARCHAR, share their type codes, so this number is what tells them apart.
constexpr unsigned kBinaryCharset = 63;

// How a cell's text becomes a value.
enum class Cell { kInteger, kFloat, kBit, kBits, kDate, kTime, kText, kBytes };

// Works from the field type DefOf has already chosen, so the definition and the conversion cannot
// disagree. Only BIT needs the server's own type, since ftBoolean or ftLargeint alone does not say
// that the cell is raw bytes.
Cell CellOf(const FieldDef& d, const MYSQL_FIELD& f) {
  // BIT columns arrive as their raw bytes, most significant first, in both protocols.
  if (f.type == MYSQL_TYPE_BIT)
    return d.DataType == FieldType::ftBoolean ? Cell::kBit : Cell::kBits;
  FieldType t = d.DataType;
  if (IsIntegerField(t)) return Cell::kInteger;
  if (IsFloatField(t)) return Cell::kFloat;
  switch (t) {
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

// Leading digits of t from `at`, with the position after them.
uint64_t Digits(std::string_view t, size_t& at) {
  // Without a digit at `at`, or at the end of the text, the result is 0 and `at` stays put;
  // TimeValue relies on that when it looks for the separators.
  uint64_t v = 0;
  while (at < t.size() && t[at] >= '0' && t[at] <= '9') v = v * 10 + (t[at++] - '0');
  return v;
}

// "[-]H..H:MM:SS[.f..f]": a span of time, not a time of day, so the sign, hours past 24 and
// the fraction all stay in the day count.
Variant TimeValue(std::string_view t) {
  size_t at = 0;
  // The sign is taken apart from the hours because "-00:30:00" has hours of 0, which could not
  // carry it.
  bool negative = !t.empty() && t[0] == '-';
  if (negative) ++at;
  uint64_t hours = Digits(t, at);
  // Text with no colon after its hours, the empty text included, is no time and reads as null.
  if (at >= t.size() || t[at] != ':') return Variant::Null();
  ++at;
  uint64_t minutes = Digits(t, at);
  if (at < t.size() && t[at] == ':') ++at;
  double seconds = static_cast<double>(Digits(t, at));
  if (at < t.size() && t[at] == '.') {
    // The distance from `start` counts leading zeros too: ".000001" gives digits 1 over 10^6, not
    // 1 over 10.
    size_t start = ++at;
    double fraction = static_cast<double>(Digits(t, at));
    seconds += fraction / std::pow(10.0, static_cast<double>(at - start));
  }
  // "-01:30:00.5" is 3600 + 1800 + 0.5 = 5400.5 seconds, so -5400.5 / 86400 of a day; "838:59:59"
  // comes to almost 35 days.
  double days = (static_cast<double>(hours * 3600 + minutes * 60) + seconds) / 86400.0;
  return Variant::DateTime(negative ? -days : days);
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]]" as a day count; zero dates are null.
Variant DateValue(std::string_view t) {
  text::DateTimeParts p;
  // Reads n characters from a given position and stops early at the end of the text. It expects
  // digits there, which the server's fixed layout provides.
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n && i < t.size(); ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  if (t.size() < 10) return Variant::Null();
  p.year = num(0, 4), p.month = num(5, 2), p.day = num(8, 2);
  // One zero part is enough: "2024-00-00" is null just as "0000-00-00" is, as neither names a day.
  if (p.year == 0 || p.month == 0 || p.day == 0) return Variant::Null();
  // 19 characters make a full date and time; a plain date of 10 leaves the time parts as
  // DateTimeParts starts them.
  if (t.size() >= 19) p.hour = num(11, 2), p.minute = num(14, 2), p.second = num(17, 2);
  if (t.size() >= 23 && t[19] == '.') p.millisecond = num(20, 3);
  return Variant::DateTime(text::EncodeDateTime(p));
}

// The number a BIT value's bytes make.
uint64_t BitsValue(std::string_view t) {
  uint64_t v = 0;
  // Unsigned bytes matter, since a signed 0xFF would spread its sign over the higher bits. The
  // bytes 01 01 give 1, then 1 * 256 + 1 = 257; eight bytes fill the result exactly.
  for (unsigned char c : t) v = (v << 8) | c;
  return v;
}

// SQL NULL is handled by the callers and does not get here. The length comes from the server, so
// zero bytes inside a cell do not end it.
Variant CellValue(Cell kind, const char* data, unsigned long length) {
  std::string_view t(data, length);
  switch (kind) {
    case Cell::kInteger: {
      int64_t v;
      // The whole text has to be consumed for a number to count. "18446744073709551615" is out of
      // range here and succeeds in the unsigned attempt below; text that fits neither is kept as
      // text instead of being cut to a number.
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return Variant(v);
      uint64_t u;  // BIGINT UNSIGNED above the signed range
      r = std::from_chars(t.data(), t.data() + t.size(), u);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return Variant::UInt64(u);
      return Variant(std::string(t));
    }
    case Cell::kFloat: {
      double v;
      // from_chars ignores the process locale, so a decimal comma set elsewhere cannot change how
      // the server's "12.5" reads.
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc()) return Variant(v);
      return Variant(std::string(t));
    }
    case Cell::kBit:
      return Variant(BitsValue(t) != 0);
    case Cell::kBits:
      return Variant::UInt64(BitsValue(t));
    case Cell::kDate:
      return DateValue(t);
    case Cell::kTime:
      return TimeValue(t);
    case Cell::kBytes:
      return Variant::Bytes(std::string(t));
    case Cell::kText:
      return Variant(std::string(t));
  }
  // The cases above return for every enumerator; this gives the function a result for a value
  // outside them.
  return Variant(std::string(t));
}

// The order of the steps counts: trimming and cutting come first and the test for empty last, so a
// CHAR holding only blanks becomes null when StrsTrim and StrsEmpty2Null are both set.
void ApplyStringOptions(const StringOptions& o, const std::vector<FieldDef>& defs,
                        std::vector<Variant>& values) {
  for (size_t i = 0; i < values.size() && i < defs.size(); ++i) {
    const FieldDef& d = defs[i];
    // Both the value and its column must be text. A cell of a numeric column that CellValue had to
    // keep as text is left as it came.
    if (!values[i].IsText() || !IsTextField(d.DataType)) continue;
    std::string t = values[i].ToString();
    const bool fixed =
        d.DataType == FieldType::ftFixedChar || d.DataType == FieldType::ftFixedWideChar;
    // For a text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
    // whole text is erased.
    if (o.StrsTrim && fixed) t.erase(t.find_last_not_of(' ') + 1);
    // Size counts characters while resize takes bytes, hence the prefix length from Utf8Prefix. A
    // Size of 0 means that no length is declared, as for ftMemo, and nothing is cut.
    if (o.StrsTrim2Len && d.Size > 0) t.resize(text::Utf8Prefix(t, static_cast<size_t>(d.Size)));
    values[i] = o.StrsEmpty2Null && t.empty() ? Variant::Null() : Variant(std::move(t));
  }
}

// An unknown character set counts as one byte per character, so the result is at least 1 and DefOf
// can divide by it.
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
      // The server gives the length in bytes: VARCHAR(40) in a four-byte character set reports
      // 160, and 160 / 4 = 40.
      d.Size = static_cast<int>(f.length / CharMaxLen(f.charsetnr));
      break;
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
      d.Size = static_cast<int>(f.length);
      break;
    // A signed DECIMAL(15,2) reports a length of 17; one less for the point and one for the sign
    // leaves Precision 15, with Scale 2.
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
  // An auto-increment column is NOT NULL too, but the server fills it in, so a row may leave it
  // out.
  d.Required = (f.flags & NOT_NULL_FLAG) && !(f.flags & AUTO_INCREMENT_FLAG);
  d.AutoInc = f.flags & AUTO_INCREMENT_FLAG;
  // A computed column, such as COUNT(*), has no original name and so no table column that a change
  // could be written to.
  d.ReadOnly = d.AutoInc || f.org_name == nullptr || f.org_name[0] == '\0';
  return d;
}

// The fields of a result and how each of their cells is read.
struct Columns {
  std::vector<FieldDef> defs;
  // Parallel to defs. It is kept apart because defs is moved into the dataset before the rows are
  // read, while the cells are consulted for every row.
  std::vector<Cell> cells;
};

Columns ColumnsOf(const MYSQL_FIELD* f, unsigned n) {
  Columns c;
  for (unsigned i = 0; i < n; ++i) {
    c.defs.push_back(DefOf(f[i]));
    c.cells.push_back(CellOf(c.defs.back(), f[i]));
  }
  return c;
}

// Held through unique_ptr, so an exception anywhere in RunPrepared closes the statement. Handing
// it to the connection takes release(), or it would be closed twice.
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Reads the code and message while the statement is still open; the unwinding that follows closes
// it.
[[noreturn]] void RaiseStmt(MYSQL_STMT* st) {
  CountStatementError(mysql_stmt_errno(st));
  throw DatabaseError(mysql_stmt_error(st), mysql_stmt_errno(st));
}

// Parameter buffers that stay alive while the statement runs.
struct BoundParams {
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<double> reals;
  std::vector<MYSQL_TIME> times;
  std::vector<std::string> texts;
  std::vector<unsigned long> lengths;

  void Bind(const std::vector<const Variant*>& values) {
    // All vectors get their final size before the loop because each bind points into them. Growing
    // one later, or copying the struct, would leave the binds aimed at the wrong memory.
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
          // MYSQL_TIME counts this part in microseconds: 250 milliseconds become 250000.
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
          // Bytes go as a blob so that the server does not treat them as characters of the
          // connection's character set.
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
    // Signed and unsigned MEDIUMINT share one type, as the largest unsigned value, 16777215, fits
    // a signed 32-bit integer.
    case MYSQL_TYPE_INT24:
      return FieldType::ftInteger;
    case MYSQL_TYPE_LONG:
      // Only INT keys become ftAutoInc. An auto-increment BIGINT stays ftLargeint, and DefOf marks
      // it through AutoInc.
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
  // One entry per "?", repeats included, while params_ holds each name once: "a = :x OR b = :X"
  // gives two placeholders and one parameter.
  placeholders_ = std::move(parsed.names);
  std::vector<QueryParam> params;
  for (const std::string& name : placeholders_) {
    bool seen = false;
    for (const QueryParam& p : params) seen = seen || text::EqualsIgnoreCase(p.Name, name);
    if (seen) continue;
    // params_ is still the old list here, so a parameter that survives is copied whole, array
    // values included.
    QueryParam* old = FindParam(name);
    params.push_back(old ? *old : QueryParam(name, FieldType::ftUnknown));
  }
  // Replacing the list invalidates the references and pointers that ParamByName and FindParam gave
  // out, so ask for them again after SetSQL.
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

void TDBQuery::Open() { Run(true, 1, false); }
int64_t TDBQuery::ExecSQL() { return Run(false, 1, false); }
int64_t TDBQuery::Execute(size_t arraySize) { return Run(false, arraySize, true); }

int64_t TDBQuery::Run(bool fetch, size_t sets, bool fromArrays) {
  if (!Connection) throw Error("The query has no connection");
  if (fromArrays) {
    // Checked before anything runs, so that a short array writes no set at all.
    for (const QueryParam& p : params_) {
      if (p.ArrayValues.size() < sets) {
        throw Error("Parameter '" + p.Name + "' has " + std::to_string(p.ArrayValues.size()) +
                    " array values for an array size of " + std::to_string(sets));
      }
    }
  }
  BlockingScope waiting;  // round trips from here on
  MYSQL* m = static_cast<MYSQL*>(Connection->Handle());
  RunningCall running(*Connection, m);  // a stop may cancel it
  rowsAffected_ = 0;
  insertIds_.clear();
  // Only a fetching run drops the old rows; ExecSQL and Execute leave those of an earlier Open.
  if (fetch) Close();
  // An array size other than 1 goes to RunPrepared even without placeholders, since the text path
  // runs exactly once.
  if (placeholders_.empty() && sets == 1) {
    RunText(m, fetch);
  } else {
    RunPrepared(m, fetch, sets, fromArrays);
  }
  // Reached only when the statement succeeded, as failures throw before it. The new transaction
  // keeps the caller inside one, and a run outside a transaction starts none.
  if (Connection->AutoCommitUpdates && !fetch && Connection->InTransaction()) {
    Connection->Commit();
    Connection->StartTransaction();
  }
  // Open on a statement that gave no result set would otherwise leave the dataset inactive.
  if (fetch && !Active()) SetFields({});
  First();
  return rowsAffected_;
}

void TDBQuery::RunText(void* handle, bool fetch) {
  MYSQL* m = static_cast<MYSQL*>(handle);
  const bool stringOptions = HasStringOptions();
  if (mysql_real_query(m, prepared_.data(), prepared_.size()) != 0) {
    Connection->RaiseLastError("query");
  }
  bool fetched = false;
  // Reads every result to the end, wanted or not, because the link refuses further commands while
  // results are pending.
  for (;;) {
    std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_store_result(m));
    if (res) {
      // Only the first result set fills the dataset; later ones are read and freed.
      if (fetch && !fetched) {
        fetched = true;
        unsigned n = mysql_num_fields(res.get());
        Columns columns = ColumnsOf(mysql_fetch_fields(res.get()), n);
        SetFields(std::move(columns.defs));
        while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
          // The lengths belong to the current row only, so they are asked for again after each
          // fetch.
          unsigned long* lengths = mysql_fetch_lengths(res.get());
          std::vector<Variant> values;
          values.reserve(n);
          for (unsigned i = 0; i < n; ++i) {
            values.push_back(row[i] ? CellValue(columns.cells[i], row[i], lengths[i])
                                    : Variant::Null());
          }
          if (stringOptions) ApplyStringOptions(FormatOptions, Fields(), values);
          AppendRow(std::move(values));
        }
      }
    } else if (mysql_field_count(m) == 0) {
      // No result and no columns: a statement that returns nothing. With several statements in the
      // text the counts add up and the last insert id wins.
      rowsAffected_ += static_cast<int64_t>(mysql_affected_rows(m));
      lastInsertId_ = mysql_insert_id(m);
    } else {
      // Columns were announced but no result could be stored, which is a failure and not an empty
      // result.
      Connection->RaiseLastError("query");
    }
    // Zero means another result, a negative value the end. A positive one is an error in a later
    // statement of the text, which shows up only here.
    int next = mysql_next_result(m);
    if (next > 0) Connection->RaiseLastError("query");
    if (next < 0) break;
  }
}

void TDBQuery::RunPrepared(void* handle, bool fetch, size_t sets, bool fromArrays) {
  MYSQL* m = static_cast<MYSQL*>(handle);
  const bool stringOptions = HasStringOptions();
  // A statement that fails on the way is closed, never kept: its link may be gone.
  std::unique_ptr<MYSQL_STMT, StmtCloser> st(
      static_cast<MYSQL_STMT*>(Connection->TakeStatement(prepared_)));
  // A statement the link does not keep is prepared and run in one round trip.
  bool direct = !st;
  if (direct) {
    st.reset(mysql_stmt_init(m));
    if (!st) Connection->RaiseLastError("statement");
    // With no set nothing will execute, so the statement is just prepared: wrong SQL is still
    // reported and no row is written.
    if (sets == 0) {
      direct = false;
      if (mysql_stmt_prepare(st.get(), prepared_.data(), prepared_.size()) != 0) {
        RaiseStmt(st.get());
      }
    } else if (!placeholders_.empty()) {
      // The client must know the parameter count before it can bind to a statement not yet
      // prepared, as the direct execution below requires.
      unsigned int count = static_cast<unsigned int>(placeholders_.size());
      if (mysql_stmt_attr_set(st.get(), STMT_ATTR_PREBIND_PARAMS, &count) != 0) {
        RaiseStmt(st.get());
      }
    }
  }
  for (size_t set = 0; set < sets; ++set) {
    std::vector<const Variant*> values;
    for (const std::string& name : placeholders_) {
      const QueryParam& p = ParamByName(name);
      // Pointers, not copies: a name used twice binds the same value twice.
      values.push_back(fromArrays ? &p.ArrayValues[set] : &p.Value);
    }
    BoundParams bound;
    bound.Bind(values);
    if (!values.empty() && mysql_stmt_bind_param(st.get(), bound.binds.data()) != 0) {
      RaiseStmt(st.get());
    }
    int executed = direct
                       ? mariadb_stmt_execute_direct(st.get(), prepared_.data(), prepared_.size())
                       : mysql_stmt_execute(st.get());
    // The direct call has prepared the statement as well, so the following sets only execute it.
    direct = false;
    if (executed != 0) RaiseStmt(st.get());
    // A statement that returns rows can report all bits set here, which turns into -1 when cast;
    // it counts as 0.
    rowsAffected_ += std::max<int64_t>(0, static_cast<int64_t>(mysql_stmt_affected_rows(st.get())));
    lastInsertId_ = mysql_stmt_insert_id(st.get());
    insertIds_.push_back(lastInsertId_);
    std::unique_ptr<MYSQL_RES, ResultFreer> meta(mysql_stmt_result_metadata(st.get()));
    if (!meta) continue;
    unsigned n = mysql_num_fields(meta.get());
    Columns columns = ColumnsOf(mysql_fetch_fields(meta.get()), n);
    // Every column arrives as text (the client converts numbers and dates) or, for binary
    // and BIT columns, as its bytes; buffers grow on demand.
    std::vector<MYSQL_BIND> out(n);
    // 256 bytes is a first guess that avoids a second read for short cells; longer ones are read
    // again below.
    std::vector<std::string> buffers(n, std::string(256, '\0'));
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    for (unsigned i = 0; i < n; ++i) {
      Cell c = columns.cells[i];
      bool raw = c == Cell::kBytes || c == Cell::kBit || c == Cell::kBits;
      out[i].buffer_type = raw ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
      out[i].buffer = buffers[i].data();
      out[i].buffer_length = buffers[i].size();
      out[i].length = &lengths[i];
      out[i].is_null = &nulls[i];
      out[i].error = &errors[i];
    }
    if (mysql_stmt_bind_result(st.get(), out.data()) != 0) RaiseStmt(st.get());
    if (mysql_stmt_store_result(st.get()) != 0) RaiseStmt(st.get());
    if (fetch) SetFields(std::move(columns.defs));
    for (;;) {
      int rc = mysql_stmt_fetch(st.get());
      if (rc == MYSQL_NO_DATA) break;
      // A truncated row has a code of its own and passes on, as cells longer than their buffer are
      // completed below.
      if (rc == 1) RaiseStmt(st.get());
      if (!fetch) continue;
      std::vector<Variant> values;
      values.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) {
          values.push_back(Variant::Null());
          continue;
        }
        // The length is that of the full cell, even when the buffer took only part. A text of 5000
        // bytes is read again from offset 0 into a string of that size.
        if (lengths[i] > buffers[i].size()) {
          std::string whole(lengths[i], '\0');
          MYSQL_BIND one{};
          one.buffer_type = out[i].buffer_type;
          one.buffer = whole.data();
          one.buffer_length = whole.size();
          one.length = &lengths[i];
          if (mysql_stmt_fetch_column(st.get(), &one, i, 0) != 0) RaiseStmt(st.get());
          values.push_back(CellValue(columns.cells[i], whole.data(), lengths[i]));
        } else {
          values.push_back(CellValue(columns.cells[i], buffers[i].data(), lengths[i]));
        }
      }
      if (stringOptions) ApplyStringOptions(FormatOptions, Fields(), values);
      AppendRow(std::move(values));
    }
    mysql_stmt_free_result(st.get());
  }
  // A statement with results still waiting (a procedure's) cannot run again as it stands.
  if (!mysql_stmt_more_results(st.get())) Connection->KeepStatement(prepared_, st.release());
}

}  // namespace velmora::db
