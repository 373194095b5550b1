/*
 * Sorts field types into integer, date-time, bytes, text and float groups, and converts between
 * types and names through one table indexed by ordinal. No type is in two groups, and some, such
 * as ftBoolean and ftGuid, are in none.
 */
#include "platform/db/field_types.h"

#include <strings.h>

namespace velmora::db {
namespace {

// Entry i must name the enumerator with ordinal i, so ftInteger (3) is the fourth. A list left too
// short would still compile, with null pointers at its end that the name lookup would pass to
// strcasecmp.
constexpr const char* kNames[kFieldTypeCount] = {
    "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
    "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
    "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
    "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
    "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
    "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
    "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
    "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
    "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
    "ftObject",       "ftSingle"};

}  // namespace

bool IsIntegerField(FieldType t) {
  using enum FieldType;
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint ||
         t == ftLongWord || t == ftShortint || t == ftByte;
}

bool IsDateTimeField(FieldType t) {
  using enum FieldType;
  return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp || t == ftOraTimeStamp ||
         t == ftTimeStampOffset;
}

// ftOraClob counts as bytes here, while the memo types count as text.
bool IsBytesField(FieldType t) {
  using enum FieldType;
  return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftOraBlob ||
         t == ftOraClob || t == ftTypedBinary || t == ftStream;
}

bool IsTextField(FieldType t) {
  using enum FieldType;
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar ||
         t == ftMemo || t == ftFmtMemo || t == ftWideMemo;
}

bool IsFloatField(FieldType t) {
  using enum FieldType;
  return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd || t == ftExtended ||
         t == ftSingle;
}

// The enumeration is stored in a uint8_t, so a cast can produce ordinals 52 to 255; the check
// keeps those from reading past the table.
const char* FieldTypeName(FieldType type) {
  auto i = static_cast<int>(type);
  return i >= 0 && i < kFieldTypeCount ? kNames[i] : "ftUnknown";
}

// Scans the table in order and leaves `type` untouched when nothing matches.
bool FieldTypeFromName(const char* name, FieldType& type) {
  for (int i = 0; i < kFieldTypeCount; ++i) {
    if (strcasecmp(name, kNames[i]) == 0) {
      type = static_cast<FieldType>(i);
      return true;
    }
  }
  return false;
}

}  // namespace velmora::db
