/*
 * Loads a single table from a JSON document into a TMemTable in one forward pass, refusing
 * whatever is out of place. Loader descends from the document through manager, table, columns and
 * rows in the order the text arrives. Each object is wrapped in a Members, which enforces a fixed
 * member order, so the sequence of calls on it is the grammar of that object. Column notes every
 * column's storage type in types_, and Value later converts cells by it, so all columns have to be
 * read before the first row. A failure at any depth ends the load with an exception and a closed
 * table.
 */
#include "formats/storage_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "formats/json_pull_reader.h"
#include "platform/text/code_page.h"
#include "platform/text/date_time.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

using db::FieldDef;
using db::FieldType;
using Kind = JsonPullReader::Kind;

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// One storage type name with the field type it loads as. The range matters only to the integer
// types; unsigned64 is tested before it, because values up to 18446744073709551615 do not fit the
// signed bounds.
struct StorageType {
  std::string_view name;
  FieldType type;
  int64_t min = 0, max = 0;  // the range of a signed integer type
  bool unsigned64 = false;   // the whole range of unsigned 64-bit integers
};

// Several names share a field type: Int64 and UInt64 both load as ftLargeint but accept different
// ranges. That is why a column remembers its entry here and not just its field type. The entry's
// index is kept in a uint8_t, so the table must not grow past 256 entries.
constexpr StorageType kStorageTypes[] = {
    {"Boolean", FieldType::ftBoolean},
    {"SByte", FieldType::ftShortint, -128, 127},
    {"Int16", FieldType::ftSmallint, -32768, 32767},
    {"Int32", FieldType::ftInteger, kInt32Min, kInt32Max},
    {"Int64", FieldType::ftLargeint, kInt64Min, kInt64Max},
    {"Byte", FieldType::ftByte, 0, 255},
    {"UInt16", FieldType::ftWord, 0, 65535},
    {"UInt32", FieldType::ftLongWord, 0, 4294967295},
    {"UInt64", FieldType::ftLargeint, 0, 0, true},
    {"Single", FieldType::ftSingle},
    {"Double", FieldType::ftFloat},
    {"Extended", FieldType::ftExtended},
    {"Currency", FieldType::ftCurrency},
    {"BCD", FieldType::ftBCD},
    {"FmtBCD", FieldType::ftFMTBcd},
    {"Date", FieldType::ftDate},
    {"Time", FieldType::ftTime},
    {"DateTime", FieldType::ftDateTime},
    {"DateTimeStamp", FieldType::ftTimeStamp},
    {"AnsiString", FieldType::ftString},
    {"Memo", FieldType::ftMemo},
    {"HMemo", FieldType::ftMemo},
    {"WideString", FieldType::ftWideString},
    {"WideMemo", FieldType::ftWideMemo},
    {"XML", FieldType::ftWideMemo},
    {"WideHMemo", FieldType::ftWideMemo},
    {"ByteString", FieldType::ftVarBytes},
    {"Blob", FieldType::ftBlob},
    {"HBlob", FieldType::ftBlob},
    {"HBFile", FieldType::ftBlob},
    {"GUID", FieldType::ftGuid},
    // Names of the format that the uploads never use; their values are read as text.
    {"Unknown", FieldType::ftUnknown},
    {"TimeIntervalFull", FieldType::ftUnknown},
    {"TimeIntervalYM", FieldType::ftUnknown},
    {"TimeIntervalDS", FieldType::ftUnknown},
    {"RowSetRef", FieldType::ftUnknown},
    {"CursorRef", FieldType::ftUnknown},
    {"RowRef", FieldType::ftUnknown},
    {"ArrayRef", FieldType::ftUnknown},
    {"ParentRowRef", FieldType::ftUnknown},
    {"Object", FieldType::ftUnknown}};

constexpr std::string_view kRowStates[] = {
    "Initializing", "Detached",        "Inserted",          "Deleted",          "Modified",
    "Unchanged",    "Editing",         "Calculating",       "Checking",         "Destroying",
    "ForceWrite",   "ImportingCurent", "ImportingOriginal", "ImportingProposed"};

// The result points into kStorageTypes, which lets the caller get the index by subtraction. It is
// null for an unknown name.
const StorageType* FindStorageType(std::string_view name) {
  for (const StorageType& t : kStorageTypes) {
    if (text::EqualsIgnoreCase(t.name, name)) return &t;
  }
  return nullptr;
}

// A decimal integer: an optional sign and digits, nothing else, up to 64 bits.
bool ParseMagnitude(std::string_view t, bool& negative, uint64_t& magnitude) {
  negative = !t.empty() && t[0] == '-';
  // Just one sign is removed. from_chars takes no sign for an unsigned type, so "--5" and "+-5"
  // fail, and a lone "-" leaves nothing and fails too.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  // The conversion has to reach the end of the text: "12a" stops after two digits and is refused.
  // A number beyond 64 bits sets ec.
  return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

bool ParseInteger(std::string_view t, int64_t min, int64_t max, int64_t& value) {
  bool negative;
  uint64_t magnitude;
  if (!ParseMagnitude(t, negative, magnitude)) return false;
  // The negative side reaches one further: 9223372036854775808 is allowed with a minus sign and
  // refused without one.
  if (magnitude > static_cast<uint64_t>(kInt64Max) + (negative ? 1 : 0)) return false;
  // The negation is done in unsigned arithmetic, where it wraps. Negating a signed value instead
  // would overflow for the lowest 64-bit integer.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return value >= min && value <= max;
}

// A decimal number with a point, as JSON writes it.
bool ParseDecimal(std::string_view t, double& value) {
  // The character check comes first, so the conversion sees only text built from the characters of
  // a JSON number.
  return t.find_first_not_of(JsonPullReader::kNumberChars) == std::string_view::npos &&
         text::TryStrToFloat(t, value, '.');
}

// Reads exactly count digits without checking bounds, so t must hold at least at + count
// characters. ParseMoment tests the size earlier in the same && chain for this reason.
bool Digits(std::string_view t, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    value = value * 10 + (t[i] - '0');
  }
  return true;
}

// "hhnnss" for a time; "yyyymmdd", and "yyyymmddThhnnss" where the type has a time of day.
// Only moments that exist: the parts must come back unchanged from their day count.
bool ParseMoment(std::string_view t, FieldType type, double& days) {
  text::DateTimeParts p;
  bool ok;
  if (type == FieldType::ftTime) {
    ok = t.size() == 6 && Digits(t, 0, 2, p.hour) && Digits(t, 2, 2, p.minute) &&
         Digits(t, 4, 2, p.second);
  } else {
    // "20240305T070809" has 15 characters with the T at index 8. For a plain date withTime stays
    // false, so the 15-character form is refused there.
    bool withTime = type != FieldType::ftDate && t.size() == 15 && t[8] == 'T';
    ok = (t.size() == 8 || withTime) && Digits(t, 0, 4, p.year) && Digits(t, 4, 2, p.month) &&
         Digits(t, 6, 2, p.day) && p.year >= 1 &&
         (!withTime ||
          (Digits(t, 9, 2, p.hour) && Digits(t, 11, 2, p.minute) && Digits(t, 13, 2, p.second)));
  }
  if (!ok) return false;
  days = text::EncodeDateTime(p);
  text::DateTimeParts back = text::DecodeDateTime(days);
  // Parts the text did not supply are compared as well, at the values DateTimeParts started with.
  // Milliseconds are left out, since the text carries none.
  return back.year == p.year && back.month == p.month && back.day == p.day && back.hour == p.hour &&
         back.minute == p.minute && back.second == p.second;
}

bool ParseHex(std::string_view t, std::string& bytes) {
  // An even length guarantees that t[i + 1] exists in the loop. Empty text is valid and gives no
  // bytes.
  if (t.size() % 2) return false;
  bytes.reserve(t.size() / 2);
  for (size_t i = 0; i < t.size(); i += 2) {
    int high = text::HexDigitValue(t[i]), low = text::HexDigitValue(t[i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make one byte, high half first: "4A" is 4 * 16 + 10 = 74.
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// The order in which ColumnFinder both sorts and searches, so the two cannot drift apart. Only the
// letters A to Z are folded; other bytes compare as unsigned values, and a name that is a prefix
// of another sorts before it.
int CompareIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The columns a row's values name. Values come in column order, so a name is looked for
// from the column after the last one found; an index by name keeps a row that names only
// late columns from walking all the columns before them.
class ColumnFinder {
 public:
  // Keeps a reference to the fields, so that vector must outlive the finder and stay unchanged
  // while it is in use.
  explicit ColumnFinder(const std::vector<FieldDef>& fields) : fields_(fields) {
    byName_.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) byName_[i] = static_cast<uint32_t>(i);
    // Stability keeps columns of equal name in ascending index order, which the search in Find
    // relies on. Columns A, b, a give the index 0, 2, 1.
    std::stable_sort(byName_.begin(), byName_.end(), [&](uint32_t a, uint32_t b) {
      return CompareIgnoreCase(fields_[a].Name, fields_[b].Name) < 0;
    });
  }

  // The first column at or after `from` with that name, or npos.
  size_t Find(std::string_view name, size_t from) const {
    // A row that names its columns one after another is answered here, without a search.
    if (from < fields_.size() && text::EqualsIgnoreCase(fields_[from].Name, name)) return from;
    auto it = std::lower_bound(byName_.begin(), byName_.end(), name, [&](uint32_t i, auto) {
      int c = CompareIgnoreCase(fields_[i].Name, name);
      // Entries of the same name that lie before from count as smaller, so the search passes over
      // them. With columns A, b, a, looking for "a" from 1 skips index 0 and lands on 2.
      return c < 0 || (c == 0 && i < from);
    });
    // The search stops at the next greater name, or at the end, when no such column is left, so
    // the name has to be compared again.
    if (it == byName_.end() || !text::EqualsIgnoreCase(fields_[*it].Name, name)) {
      return std::string_view::npos;
    }
    return *it;
  }

 private:
  const std::vector<FieldDef>& fields_;
  std::vector<uint32_t> byName_;  // column indexes by name, letter case ignored, then index
};

// The members of one object, taken in their fixed order. Take(name) is true when the next
// member has that name, whose value is then the reader's next value. A member that no Take
// has asked for by Finish is out of order or unknown, and fails the load.
class Members {
 public:
  // Enters the object at once, so the reader must stand on its value. Nested objects share the
  // same reader: an inner Members has to be finished before the outer one is asked for its next
  // member.
  Members(JsonPullReader& reader, std::string what) : r_(reader), what_(std::move(what)) {
    if (r_.Peek() != Kind::kObject) r_.Fail(what_ + " is not an object");
    r_.BeginObject();
  }

  // Looks one member ahead. A name that does not match stays pending for the next call: if "Size"
  // comes next, Take("Precision") is false and Take("Size") is then true. After a true result the
  // caller must consume the value before asking for another member.
  bool Take(std::string_view name) {
    Fetch();
    if (state_ != State::kPending || !text::EqualsIgnoreCase(name_, name)) return false;
    state_ = State::kUnread;
    return true;
  }

  // A member that must be there, holding an object or array.
  void Require(std::string_view name, Kind kind) {
    // A missing member, a misplaced one and one of the wrong kind all end in the same message. The
    // reader is left in front of the value, which the caller still has to enter.
    if (!Take(name) || r_.Peek() != kind) r_.Fail(what_ + " lacks \"" + std::string(name) + "\"");
  }
  // An optional object or array (null leaves it out): whether it is there.
  bool Optional(std::string_view name, Kind kind) {
    if (!Take(name) || TakeNull()) return false;
    if (r_.Peek() != kind) Bad(name);
    return true;
  }

  // Scalars; left out or null gives the default.
  bool Bool(std::string_view name, bool fallback) {
    if (!Take(name) || TakeNull()) return fallback;
    Kind k = r_.Peek();
    if (k != Kind::kTrue && k != Kind::kFalse) Bad(name);
    return r_.Boolean();
  }
  int64_t Int(std::string_view name, int64_t fallback, int64_t min = kInt64Min,
              int64_t max = kInt64Max) {
    if (!Take(name) || TakeNull()) return fallback;
    int64_t v;
    // Only a JSON number of plain digits passes; 1.0 and 1e3 are refused even though they are
    // whole. Bad does not return, so v is set whenever the next line is reached.
    if (r_.Peek() != Kind::kNumber || !ParseInteger(r_.Number(), min, max, v)) Bad(name);
    return v;
  }
  // The bounds passed to Int make the narrowing exact.
  int Int32(std::string_view name) { return static_cast<int>(Int(name, 0, kInt32Min, kInt32Max)); }
  std::string Text(std::string_view name, std::string_view fallback = {}) {
    if (!Take(name) || TakeNull()) return std::string(fallback);
    if (r_.Peek() != Kind::kString) Bad(name);
    return std::string(r_.String());
  }

  void Finish() {
    // Asks once more even after the last expected member was taken, so that the reader gets to the
    // end of the object or shows what is left over.
    Fetch();
    if (state_ == State::kPending) {
      r_.Fail("the member \"" + name_ + "\" of " + what_ + " is not recognised");
    }
  }

 private:
  enum class State { kUnread, kPending, kEnded };

  void Fetch() {
    // The ended state is final. Asking the reader again after the end would act on whatever
    // encloses this object.
    if (state_ == State::kUnread) state_ = r_.NextMember(name_) ? State::kPending : State::kEnded;
  }
  bool TakeNull() {
    if (r_.Peek() != Kind::kNull) return false;
    r_.Null();
    return true;
  }
  [[noreturn]] void Bad(std::string_view name) {
    r_.Fail("the value of \"" + std::string(name) + "\" of " + what_ + " is malformed");
  }

  JsonPullReader& r_;
  std::string what_;
  std::string name_;  // of the pending member
  State state_ = State::kUnread;
};

// Runs one load. The reader only moves forward and types_ is appended to without being reset, so
// each document needs a Loader of its own.
class Loader {
 public:
  Loader(db::TMemTable& table, std::string_view document) : table_(table), r_(document) {}

  void Document() {
    Members top(r_, "the document");
    // The manager may sit inside an "FDBS" wrapper or directly at the top; both ways lead to the
    // same Manager call.
    if (top.Optional("FDBS", Kind::kObject)) {
      Members fdbs(r_, "FDBS");
      // Here and below, many results are dropped on purpose. The call checks the member's type and
      // steps over it; without it the member would stay pending and make the next Require or
      // Finish fail.
      fdbs.Int("Version", 15);
      fdbs.Require("Manager", Kind::kObject);
      Manager();
      fdbs.Finish();
    } else {
      top.Require("Manager", Kind::kObject);
      Manager();
    }
    top.Finish();
    r_.Finish();
    table_.First();
  }

 private:
  void Manager() {
    Members m(r_, "Manager");
    m.Text("Name");
    m.Bool("CaseSensitive", true);
    m.Bool("EnforceConstraints", true);
    m.Int("Locale", 1024);
    // Kept because it decides whether an update journal may follow. Without the flag, an
    // "UpdatesJournal" member is left pending and m.Finish refuses it.
    bool journal = m.Bool("UpdatesRegistry", false);
    for (const char* flag : {"Round2Scale", "CheckPrecision", "StrsTrim2Len"}) m.Bool(flag, false);
    for (const char* flag : {"CheckNotNull", "CheckReadOnly"}) m.Bool(flag, true);
    m.Require("TableList", Kind::kArray);
    r_.BeginArray();
    if (!r_.NextElement()) r_.Fail("the table list holds no table");
    Table();
    // Exactly one table is accepted. This second call is also what takes the reader past the end
    // of the array.
    if (r_.NextElement()) r_.Fail("the table list holds more than one table");
    m.Require("RelationList", Kind::kArray);
    EmptyList("relations");
    if (journal && m.Optional("UpdatesJournal", Kind::kObject)) {
      Members updates(r_, "UpdatesJournal");
      updates.Int("SavePoint", 0);
      updates.Require("Changes", Kind::kArray);
      r_.BeginArray();
      while (r_.NextElement()) {
        if (r_.Peek() != Kind::kObject) r_.Fail("a change is not an object");
        // Journal entries are not applied to the table; each is only required to be an object.
        r_.SkipValue();
      }
      updates.Finish();
    }
    m.Finish();
  }

  // The list has to be present but empty. The NextElement call that finds nothing also finishes
  // the array.
  void EmptyList(const char* what) {
    r_.BeginArray();
    if (r_.NextElement()) r_.Fail(std::string(what) + " are not supported");
  }

  void Table() {
    Members t(r_, "the table");
    // Member names ignore letter case, but this value does not. A missing class reads as empty
    // text and fails as well.
    if (t.Text("class") != "Table") r_.Fail("the table element has no class \"Table\"");
    t.Text("Name");
    t.Text("SourceName");
    t.Int("SourceID", 0);
    t.Int("TabID", 0);
    t.Bool("CaseSensitive", true);
    t.Bool("EnforceConstraints", true);
    t.Int("Locale", 1024);
    t.Int("MinimumCapacity", 0);
    for (const char* flag : {"Nested", "Round2Scale", "CheckPrecision", "StrsTrim2Len"}) {
      t.Bool(flag, false);
    }
    for (const char* flag : {"CheckNotNull", "CheckReadOnly"}) t.Bool(flag, true);
    t.Int("InlineDataSize", 1000);
    t.Require("ColumnList", Kind::kArray);
    // Gathered in chunks and then moved into a vector of the right size, so that a document
    // of many columns never holds a grown vector beside the one it outgrew.
    db::ChunkedArray<FieldDef> columns;
    r_.BeginArray();
    while (r_.NextElement()) columns.push_back(Column());
    std::vector<FieldDef> fields;
    fields.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) fields.push_back(std::move(columns[i]));
    columns.clear();
    // Has to happen before the rows: the finder below indexes table_.Fields(), and BadValue takes
    // column names from it.
    table_.SetFields(std::move(fields));
    t.Require("ConstraintList", Kind::kArray);
    EmptyList("constraints");
    t.Require("ViewList", Kind::kArray);
    EmptyList("views");
    t.Require("RowList", Kind::kArray);
    // Built once and shared by all rows, so the names are sorted a single time per load.
    ColumnFinder finder(table_.Fields());
    r_.BeginArray();
    while (r_.NextElement()) Row(finder);
    t.Finish();
  }

  FieldDef Column() {
    Members c(r_, "a column");
    if (c.Text("class") != "Column") r_.Fail("a column element has no class \"Column\"");
    FieldDef d;
    d.Name = c.Text("Name");
    c.Text("SourceName");
    c.Int("SourceID", 0);
    // A column without a data type counts as "Unknown", whose values are read as text.
    std::string typeName = c.Text("DataType", "Unknown");
    const StorageType* type = FindStorageType(typeName);
    if (!type) r_.Fail("the data type \"" + typeName + "\" is unknown");
    // The pointer difference is the entry's index in kStorageTypes. One is added per column in
    // document order, so types_[i] belongs to field i.
    types_.push_back(static_cast<uint8_t>(type - kStorageTypes));
    d.DataType = type->type;
    d.Precision = c.Int32("Precision");
    d.Scale = c.Int32("Scale");
    d.Size = c.Int32("Size");
    c.Bool("Searchable", false);
    // The sense is inverted: a column that leaves out "AllowNull" becomes required.
    d.Required = !c.Bool("AllowNull", false);
    c.Bool("FixedLen", false);
    c.Bool("BlobData", false);
    d.ReadOnly = c.Bool("ReadOnly", false);
    d.AutoInc = c.Bool("AutoInc", false);
    for (const char* flag : {"ROWID", "Default", "RowVersion", "Internal"}) c.Bool(flag, false);
    d.Calculated = c.Bool("Calculated", false);
    for (const char* flag : {"Volatile", "Unnamed", "Virtual", "Base", "Expr", "AutoIncrement"}) {
      c.Bool(flag, false);
    }
    c.Int("AutoIncrementSeed", 1);
    c.Int("AutoIncrementStep", 1);
    c.Text("Caption");
    c.Text("Expression");
    for (const char* flag : {"OAllowNull", "OUnique", "OReadOnly", "OInUpdate", "OInWhere"}) {
      c.Bool(flag, false);
    }
    d.InKey = c.Bool("OInKey", false);
    c.Bool("OAfterInsChanged", false);
    c.Bool("OAfterUpdChanged", false);
    for (const char* name : {"OriginName", "OriginTabName", "OriginColName", "SourceDataType"}) {
      c.Text(name);
    }
    for (const char* name : {"SourcePrecision", "SourceScale", "SourceSize"}) c.Int(name, 0);
    for (const char* name : {"SourceDataTypeName", "SourceDirectory", "SourceGenerator"}) {
      c.Text(name);
    }
    c.Finish();
    // Row values find their column by name alone, so a column without one could not be addressed.
    if (d.Name.empty()) r_.Fail("a column has no name");
    return d;
  }

  void Row(const ColumnFinder& finder) {
    Members row(r_, "a row");
    row.Int("RowID", 0);
    // The states are checked; the table holds current values only, and marks the rows
    // the document deleted.
    bool deleted = false;
    for (auto [name, fallback] :
         {std::pair{"RowState", "Unchanged"}, std::pair{"RowPriorState", "Detached"}}) {
      std::string state = row.Text(name, fallback);
      bool known =
          std::any_of(std::begin(kRowStates), std::end(kRowStates),
                      [&](std::string_view s) { return text::EqualsIgnoreCase(s, state); });
      if (!known) r_.Fail("the row state \"" + state + "\" is unknown");
      // Only "RowState" decides about deletion; the prior state is merely checked against the
      // known names.
      if (name == std::string_view("RowState")) deleted = text::EqualsIgnoreCase(state, "Deleted");
    }
    db::DataRows& rows = table_.MutableRows();
    rows.AddRow();
    // Acts on the last row, so it has to follow AddRow before another row is added.
    if (deleted) table_.MarkLastRowDeleted();
    // The original values are loaded first and stay in place when the row has no "Current" object.
    if (row.Optional("Original", Kind::kObject)) Values(finder);
    // The server reads a row's current values: they replace the original ones.
    if (row.Optional("Current", Kind::kObject)) {
      // Empties the row first, so that a column missing from "Current" does not keep its original
      // value.
      rows.ClearLastRow();
      Values(finder);
    }
    // Proposed values are passed over without being looked at, beyond having to form an object.
    if (row.Optional("Proposed", Kind::kObject)) r_.SkipValue();
    row.Finish();
  }

  void Values(const ColumnFinder& finder) {
    db::DataRows& rows = table_.MutableRows();
    r_.BeginObject();
    size_t next = 0;
    while (r_.NextMember(member_)) {
      // Searching from next enforces column order. With columns A, B and C, the values "A" and "C"
      // go to 0 and 2; a "B" after them is looked for from 3 and fails. Naming a column twice
      // fails in the same way, unless a later column shares the name.
      size_t field = finder.Find(member_, next);
      if (field == std::string_view::npos) {
        r_.Fail("the value \"" + member_ + "\" names no column after the previous value's");
      }
      rows.AddValue(field, Value(field));
      next = field + 1;
    }
  }

  Variant Value(size_t field) {
    const StorageType& type = kStorageTypes[types_[field]];
    Kind kind = r_.Peek();
    if (kind == Kind::kNull) {
      r_.Null();
      return Variant::Null();
    }
    if (kind == Kind::kObject || kind == Kind::kArray) BadValue(field);
    // The types that may hold free text, and so accept a JSON true or false as the words "True"
    // and "False".
    bool textual = type.type == FieldType::ftUnknown || type.type == FieldType::ftString ||
                   type.type == FieldType::ftMemo || type.type == FieldType::ftWideString ||
                   type.type == FieldType::ftWideMemo || type.type == FieldType::ftGuid;
    if (kind == Kind::kTrue || kind == Kind::kFalse) {
      if (type.type == FieldType::ftBoolean) return Variant(r_.Boolean());
      if (!textual) BadValue(field);
      return Variant(r_.Boolean() ? "True" : "False");
    }
    // At this point the value is a string or a number, so a Boolean column takes neither "true" in
    // quotes nor 1.
    if (type.type == FieldType::ftBoolean) BadValue(field);
    // Strings and numbers both continue as text: 5 and "5" load alike into an integer column.
    std::string_view t = kind == Kind::kString ? r_.String() : r_.Number();
    switch (type.type) {
      case FieldType::ftShortint:
      case FieldType::ftSmallint:
      case FieldType::ftInteger:
      case FieldType::ftLargeint:
      case FieldType::ftByte:
      case FieldType::ftWord:
      case FieldType::ftLongWord: {
        if (type.unsigned64) {
          bool negative;
          uint64_t u;
          // A minus sign is tolerated only on zero: "-0" loads as 0 and "-1" is refused.
          if (!ParseMagnitude(t, negative, u) || (negative && u != 0)) BadValue(field);
          return Variant::UInt64(u);
        }
        int64_t v;
        // The range comes from the storage type: 200 is refused for SByte and accepted for Byte.
        if (!ParseInteger(t, type.min, type.max, v)) BadValue(field);
        return Variant(v);
      }
      case FieldType::ftSingle:
      case FieldType::ftFloat:
      case FieldType::ftExtended:
      case FieldType::ftCurrency:
      case FieldType::ftBCD:
      case FieldType::ftFMTBcd: {
        double v;
        if (!ParseDecimal(t, v)) BadValue(field);
        return Variant(v);
      }
      case FieldType::ftDate:
      case FieldType::ftTime:
      case FieldType::ftDateTime:
      case FieldType::ftTimeStamp: {
        double days;
        if (!ParseMoment(t, type.type, days)) BadValue(field);
        return Variant::DateTime(days);
      }
      case FieldType::ftVarBytes:
      case FieldType::ftBlob: {
        std::string bytes;
        if (!ParseHex(t, bytes)) BadValue(field);
        return Variant::Bytes(std::move(bytes));
      }
      case FieldType::ftString:
      case FieldType::ftMemo:
        // Text of the ANSI kinds holds what the 8-bit code page can.
        return Variant(text::Win1252ToUtf8(text::Utf8ToWin1252(t)));
      // Wide text, GUIDs and the unknown types arrive here and are taken as they stand; the form
      // of a GUID is not checked.
      default:
        return Variant(std::string(t));
    }
  }

  [[noreturn]] void BadValue(size_t field) {
    // Names the storage type and not the field type, so a message can tell UInt64 from Int64.
    r_.Fail("the value of column \"" + table_.Fields()[field].Name + "\" is no " +
            std::string(kStorageTypes[types_[field]].name));
  }

  db::TMemTable& table_;
  JsonPullReader r_;
  std::vector<uint8_t> types_;  // of each column, as its place in kStorageTypes
  // The value name being read by Values, kept as a member so that one string serves all rows.
  std::string member_;
};

}  // namespace

void LoadFromJSONStorage(db::TMemTable& table, std::string_view document) {
  // Closed before parsing begins, so an earlier table's contents are given up even if the new
  // document turns out to be malformed.
  table.Close();
  try {
    Loader(table, document).Document();
  } catch (...) {
    // Rows and fields go into the table while the document is still being read, so a late error
    // would otherwise leave part of them behind. The bare throw then passes on the original
    // exception with its own type.
    table.Close();
    throw;
  }
}

}  // namespace velmora::formats
