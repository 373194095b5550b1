// The database layer's field types, in their fixed ordinal order (ftUnknown = 0 ..
// ftSingle = 51). Value types of the wire formats share these ordinals.
#pragma once

#include <cstdint>

namespace velmora::db {

enum class FieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle
};

inline constexpr int kFieldTypeCount = 52;

// Whole-number fields (ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint, ftLongWord,
// ftShortint, ftByte) and float fields (ftFloat, ftCurrency, ftBCD, ftFMTBcd, ftExtended,
// ftSingle).
bool IsIntegerField(FieldType t);
bool IsFloatField(FieldType t);
// Date and time fields (ftDate, ftTime, ftDateTime, ftTimeStamp, ftOraTimeStamp,
// ftTimeStampOffset); fields of bytes (ftBytes, ftVarBytes, ftBlob, ftGraphic, ftOraBlob,
// ftOraClob, ftTypedBinary, ftStream); text fields (ftString, ftFixedChar, ftWideString,
// ftFixedWideChar and the memo types).
bool IsDateTimeField(FieldType t);
bool IsBytesField(FieldType t);
bool IsTextField(FieldType t);

// The field type's own name ("ftString"), or "ftUnknown" outside the enumeration.
const char* FieldTypeName(FieldType type);
// Case-insensitive lookup of a name; false when no field type has it.
bool FieldTypeFromName(const char* name, FieldType& type);

}  // namespace velmora::db
