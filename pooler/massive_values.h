// How the values of an update batch become database values and come back as reflection
// texts. A batch value is a text (base64 of the bytes for binary values, a date number for
// dates, numbers with the decimal marker); it is converted by the type of the parameter or
// column it goes to. Conversions that fail raise ConversionError.
#pragma once

#include <string>

#include "platform/db/field_types.h"
#include "platform/variant.h"
#include "pooler/massive_buffer.h"

namespace velmora::pooler {

// A value that is not null as a value of `type`: whole numbers (32-bit, 64-bit for the large
// types), floats with the decimal marker, booleans from "true"/"false", date-times from a
// date number or the locale's date format, binary values decoded (null when empty), texts
// cut to `size` characters when it is at least 1. REQUIRES: !value.IsNull().
Variant MassiveToVariant(const TMassiveValue& value, db::FieldType type, int size = 0);

// Whether a row's column still holds the batch's value: both null, or equal as `type`
// compares them (binary values by their base64 text, dates by their date number).
bool SameAsMassive(const Variant& column, const TMassiveValue& value, db::FieldType type);

// A column value as a reflection carries it: floats with the decimal marker ("null" when
// null), dates as their date number ("null" when null), binary values as base64 ("null"
// when empty), everything else as the base64 of its text.
std::string ReflectionText(const Variant& column, db::FieldType type);

}  // namespace velmora::pooler
