// The enumerations that travel on the wire by name: value types, carriers, directions,
// JSON modes, encodings, batch modes, request methods and routes. Ordinals are fixed: the
// binary formats write them as numbers.
#pragma once

#include <cstdint>

#include "platform/db/field_types.h"

namespace velmora::formats {

using db::FieldType;

// One member per field type of the database layer, with the same ordinal.
enum class TObjectValue : uint8_t {
  ovUnknown,
  ovString,
  ovSmallint,
  ovInteger,
  ovWord,
  ovBoolean,
  ovFloat,
  ovCurrency,
  ovBCD,
  ovDate,
  ovTime,
  ovDateTime,
  ovBytes,
  ovVarBytes,
  ovAutoInc,
  ovBlob,
  ovMemo,
  ovGraphic,
  ovFmtMemo,
  ovParadoxOle,
  ovDBaseOle,
  ovTypedBinary,
  ovCursor,
  ovFixedChar,
  ovWideString,
  ovLargeint,
  ovADT,
  ovArray,
  ovReference,
  ovDataSet,
  ovOraBlob,
  ovOraClob,
  ovVariant,
  ovInterface,
  ovIDispatch,
  ovGuid,
  ovTimeStamp,
  ovFMTBcd,
  ovFixedWideChar,
  ovWideMemo,
  ovOraTimeStamp,
  ovOraInterval,
  ovLongWord,
  ovShortint,
  ovByte,
  ovExtended,
  ovConnection,
  ovParams,
  ovStream,
  ovTimeStampOffset,
  ovObject,
  ovSingle
};
inline constexpr int kObjectValueCount = 52;

enum class TTypeObject : uint8_t { toDataset, toParam, toMassive, toVariable, toObject };
enum class TObjectDirection : uint8_t { odIN, odOUT, odINOUT };
enum class TJsonMode : uint8_t { jmEnvelope, jmPureJSON, jmUndefined };
enum class TEncodeSelect : uint8_t { esASCII, esUtf8, esANSI };
enum class TMassiveMode : uint8_t { mmInactive, mmBrowse, mmInsert, mmUpdate, mmDelete, mmExec };
enum class TMassiveSQLMode : uint8_t { msqlQuery, msqlExecute };
enum class TDWParamExpType : uint8_t { tdwpxt_All, tdwpxt_IN, tdwpxt_OUT, tdwpxt_INOUT };
enum class TDatasetType : uint8_t { dtReflection, dtFull, dtDiff };
enum class TDWJSONType : uint8_t { TDWJSONObjectType, TDWJSONArrayType };
enum class TRequestType : uint8_t { rtGet, rtPost, rtPut, rtPatch, rtDelete };
enum class TDWRoute : uint8_t { crAll, crGet, crPost, crPut, crPatch, crDelete };
// The states of a dataset that decide the batch mode of a row.
enum class DataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter
};

// The groups of value types that the conversion rules name.
bool IsTextType(TObjectValue t);     // ovString, ovMemo, ovFmtMemo, ovFixedChar, ovWide*...
bool IsBinaryType(TObjectValue t);   // ovBytes, ovVarBytes and the stream types
bool IsStreamType(TObjectValue t);   // ovBlob, ovGraphic, ovOraBlob, ovOraClob, ovStream
bool IsDateType(TObjectValue t);     // ovDate .. ovTimeStampOffset
bool IsFloatType(TObjectValue t);    // ovFloat, ovCurrency, ovBCD, ovFMTBcd, ovExtended, ovSingle
bool IsIntegerType(TObjectValue t);  // ovSmallint .. ovShortint, ovBoolean included
// The types that hold no storable value (cursors, nested datasets, interfaces...).
bool IsStructureType(TObjectValue t);

}  // namespace velmora::formats
