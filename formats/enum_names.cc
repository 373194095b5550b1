/*
 * Translates enumerations to and from their text names and sorts value types into families. The
 * name tables hold each name at the position of its numeric value: NameOf indexes a table, IndexOf
 * searches it ignoring case, and the position found is cast back. Input that matches nothing
 * raises no error but gets a fixed fallback, which differs from one function to the next. Value
 * types and field types share their numbering, so one can be cast to the other.
 */
#include "formats/enum_names.h"

#include <array>

#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

using text::EqualsIgnoreCase;

// Value types share the field types' names with "ov" in place of "ft".
const std::array<std::string, kObjectValueCount>& ValueTypeNames() {
  // Built once, on first use; C++ makes the initialisation of a local static thread-safe.
  static const std::array<std::string, kObjectValueCount> names = [] {
    std::array<std::string, kObjectValueCount> n;
    for (int i = 0; i < kObjectValueCount; ++i) {
      // The same index is cast to a field type here and later to a value type, so both
      // enumerations must keep the same numbers. Moving on by 2 skips the "ft": "ftInteger" gives
      // "ovInteger".
      n[i] = std::string("ov") + (db::FieldTypeName(static_cast<FieldType>(i)) + 2);
    }
    return n;
  }();
  return names;
}
// A new enumerator needs its name at the matching position in its table, because the lookups
// convert between position and value by a plain cast.
constexpr std::array<const char*, 5> kTypeObjectNames = {"toDataset", "toParam", "toMassive",
                                                         "toVariable", "toObject"};
constexpr std::array<const char*, 3> kDirectionNames = {"odIN", "odOUT", "odINOUT"};
constexpr std::array<const char*, 3> kJsonModeNames = {"jmEnvelope", "jmPureJSON", "jmUndefined"};
constexpr std::array<const char*, 6> kMassiveModeNames = {"mmInactive", "mmBrowse", "mmInsert",
                                                          "mmUpdate",   "mmDelete", "mmExec"};
constexpr std::array<const char*, 2> kMassiveSQLModeNames = {"msqlQuery", "msqlExecute"};

template <typename E, typename T, size_t N>
std::string NameOf(E value, const std::array<T, N>& names, const char* fallback) {
  // A negative value becomes a huge size_t, so the one comparison below catches values beyond
  // either end of the table.
  auto i = static_cast<size_t>(value);
  return i < N ? names[i] : fallback;
}

// Index of the first name equal to `name` (ignoring case) from `first` on, or -1.
template <typename T, size_t N>
int IndexOf(std::string_view name, const std::array<T, N>& names, size_t first = 0) {
  for (size_t i = first; i < N; ++i) {
    if (EqualsIgnoreCase(name, names[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool IsTextType(TObjectValue t) {
  using enum TObjectValue;
  return t == ovString || t == ovMemo || t == ovFmtMemo || t == ovFixedChar || t == ovWideString ||
         t == ovFixedWideChar || t == ovWideMemo;
}

// ovOraClob counts as a stream, although ovMemo and ovWideMemo count as text.
bool IsStreamType(TObjectValue t) {
  using enum TObjectValue;
  return t == ovBlob || t == ovGraphic || t == ovOraBlob || t == ovOraClob || t == ovStream;
}

// Every stream type is binary too, but ovBytes and ovVarBytes are binary without being streams.
bool IsBinaryType(TObjectValue t) {
  return t == TObjectValue::ovBytes || t == TObjectValue::ovVarBytes || IsStreamType(t);
}

bool IsDateType(TObjectValue t) {
  using enum TObjectValue;
  return t == ovDate || t == ovTime || t == ovDateTime || t == ovTimeStamp || t == ovOraTimeStamp ||
         t == ovTimeStampOffset;
}

bool IsFloatType(TObjectValue t) {
  using enum TObjectValue;
  return t == ovFloat || t == ovCurrency || t == ovBCD || t == ovFMTBcd || t == ovExtended ||
         t == ovSingle;
}

// ovBoolean and ovOraInterval count as integers as well.
bool IsIntegerType(TObjectValue t) {
  using enum TObjectValue;
  return t == ovSmallint || t == ovInteger || t == ovWord || t == ovBoolean || t == ovAutoInc ||
         t == ovLargeint || t == ovOraInterval || t == ovLongWord || t == ovShortint;
}

bool IsStructureType(TObjectValue t) {
  using enum TObjectValue;
  return t == ovCursor || t == ovADT || t == ovArray || t == ovReference || t == ovDataSet ||
         t == ovInterface || t == ovIDispatch || t == ovGuid || t == ovConnection || t == ovParams;
}

std::string GetValueType(TObjectValue v) { return NameOf(v, ValueTypeNames(), "ovUnknown"); }
TObjectValue GetValueType(std::string_view name) {
  int i = IndexOf(name, ValueTypeNames());
  // An unrecognised name becomes ovSingle, a float type, whereas a value outside the table is
  // named "ovUnknown".
  return i < 0 ? TObjectValue::ovSingle : static_cast<TObjectValue>(i);
}

std::string GetObjectName(TTypeObject v) { return NameOf(v, kTypeObjectNames, "toObject"); }
TTypeObject GetObjectName(std::string_view name) {
  int i = IndexOf(name, kTypeObjectNames);
  return i < 0 ? TTypeObject::toObject : static_cast<TTypeObject>(i);
}

// A value outside the table is named "odINOUT", while unrecognised text is read as odOUT.
std::string GetDirectionName(TObjectDirection v) { return NameOf(v, kDirectionNames, "odINOUT"); }
TObjectDirection GetDirectionName(std::string_view name) {
  // The "od" prefix may be left out: "in" names odIN as well.
  if (name.size() >= 2 && EqualsIgnoreCase(name.substr(0, 2), "od")) name.remove_prefix(2);
  // With the prefix gone, "odInOut" and "inout" both match here. Whatever is neither INOUT nor IN,
  // the empty text included, ends as odOUT.
  if (EqualsIgnoreCase(name, "INOUT")) return TObjectDirection::odINOUT;
  if (EqualsIgnoreCase(name, "IN")) return TObjectDirection::odIN;
  return TObjectDirection::odOUT;
}

std::string GetJSONModeName(TJsonMode v) { return NameOf(v, kJsonModeNames, "jmEnvelope"); }
TJsonMode GetJSONModeName(std::string_view name) {
  int i = IndexOf(name, kJsonModeNames);
  return i < 0 ? TJsonMode::jmEnvelope : static_cast<TJsonMode>(i);
}

std::string MassiveModeToString(TMassiveMode v) { return NameOf(v, kMassiveModeNames, ""); }
TMassiveMode StringToMassiveMode(std::string_view name) {
  // "mmInactive" itself is never compared: it is the fallback anyway.
  int i = IndexOf(name, kMassiveModeNames, 1);
  // The search starts at 1 but returns the position in the whole table, so "mmupdate" gives 3 and
  // needs no correction before the cast.
  return i < 0 ? TMassiveMode::mmInactive : static_cast<TMassiveMode>(i);
}

std::string MassiveSQLMode(TMassiveSQLMode v) {
  // This fallback is not in the table, so reading it back yields msqlQuery.
  return NameOf(v, kMassiveSQLModeNames, "msUnknow");
}
TMassiveSQLMode MassiveSQLMode(std::string_view name) {
  int i = IndexOf(name, kMassiveSQLModeNames);
  return i < 0 ? TMassiveSQLMode::msqlQuery : static_cast<TMassiveSQLMode>(i);
}

// Four types go out under the name of another, so the name does not always lead back to the same
// type: ftWideString is written as "ftString".
std::string GetFieldType(FieldType t) {
  switch (t) {
    case FieldType::ftWideString:
      return "ftString";
    case FieldType::ftExtended:
      return "ftFloat";
    case FieldType::ftStream:
      return "ftBlob";
    case FieldType::ftTimeStampOffset:
      return "ftTimeStamp";
    default:
      return db::FieldTypeName(t);
  }
}

TObjectValue FieldTypeToObjectValue(FieldType t) {
  auto i = static_cast<int>(t);
  // The cast keeps the number for 1 to 51; 0 and anything outside that range become ovUnknown.
  return i >= 1 && i <= 51 ? static_cast<TObjectValue>(i) : TObjectValue::ovUnknown;
}

FieldType ObjectValueToFieldType(TObjectValue v) {
  auto i = static_cast<int>(v);
  return i >= 1 && i <= 51 ? static_cast<FieldType>(i) : FieldType::ftUnknown;
}

// Editing counts as an update, and a state without a case of its own counts as inactive.
TMassiveMode DatasetStateToMassiveType(DataSetState state) {
  switch (state) {
    case DataSetState::dsBrowse:
      return TMassiveMode::mmBrowse;
    case DataSetState::dsEdit:
      return TMassiveMode::mmUpdate;
    case DataSetState::dsInsert:
      return TMassiveMode::mmInsert;
    default:
      return TMassiveMode::mmInactive;
  }
}

TDWRoute RequestTypeToRoute(TRequestType t) {
  switch (t) {
    case TRequestType::rtGet:
      return TDWRoute::crGet;
    case TRequestType::rtPost:
      return TDWRoute::crPost;
    case TRequestType::rtPut:
      return TDWRoute::crPut;
    case TRequestType::rtPatch:
      return TDWRoute::crPatch;
    case TRequestType::rtDelete:
      return TDWRoute::crDelete;
  }
  // Reached only by a value that has no case above.
  return TDWRoute::crAll;
}

std::string BooleanToString(bool b) { return b ? "true" : "false"; }
std::string GetStringFromBoolean(bool b) { return b ? "true" : "false"; }
// Surrounding blanks are ignored here but not in GetBooleanFromString: " true " is true here and
// false there. Other words, such as "1" or "yes", are false in both.
bool StringToBoolean(std::string_view text) {
  return EqualsIgnoreCase(text::TrimView(text), "true");
}
bool GetBooleanFromString(std::string_view text) { return EqualsIgnoreCase(text, "TRUE"); }

}  // namespace velmora::formats
