// Wire names of the enumerations and their lenient reverse lookups, field type names,
// and booleans as text. Lookups never fail: unknown values fall back to fixed defaults.
#pragma once

#include <string>
#include <string_view>

#include "formats/enums.h"

namespace velmora::formats {

std::string GetValueType(TObjectValue v);
TObjectValue GetValueType(std::string_view name);  // unknown: ovSingle
std::string GetObjectName(TTypeObject v);
TTypeObject GetObjectName(std::string_view name);  // unknown: toObject
std::string GetDirectionName(TObjectDirection v);
TObjectDirection GetDirectionName(
    std::string_view name);  // odIN, odINOUT ("od" optional); else odOUT
std::string GetJSONModeName(TJsonMode v);
TJsonMode GetJSONModeName(std::string_view name);  // unknown: jmEnvelope
std::string MassiveModeToString(TMassiveMode v);
TMassiveMode StringToMassiveMode(std::string_view name);  // unknown: mmInactive
std::string MassiveSQLMode(TMassiveSQLMode v);
TMassiveSQLMode MassiveSQLMode(std::string_view name);  // unknown: msqlQuery

// The field type's name, with ftWideString, ftExtended, ftStream and ftTimeStampOffset
// named after their older kin.
std::string GetFieldType(FieldType t);
TObjectValue FieldTypeToObjectValue(FieldType t);
FieldType ObjectValueToFieldType(TObjectValue v);
TMassiveMode DatasetStateToMassiveType(DataSetState state);
TDWRoute RequestTypeToRoute(TRequestType t);

std::string BooleanToString(bool b);
std::string GetStringFromBoolean(bool b);
bool StringToBoolean(std::string_view text);       // trimmed, lower case == "true"
bool GetBooleanFromString(std::string_view text);  // upper case == "TRUE", untrimmed

}  // namespace velmora::formats
