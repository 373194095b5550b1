// How the parameters a client sends reach a statement's parameters. Two rules: statements
// run for a client bind one statement parameter per request parameter, converted by the
// request parameter's value type; inserts that learn their key (and the statements of
// batches) bind only what the statement declares, converted by the statement parameter's
// type. Conversions that fail raise ConversionError with the conversion's message.
#pragma once

#include <string>
#include <string_view>

#include "formats/dw_params.h"
#include "platform/db/query.h"

namespace velmora::pooler {

// Clients may write a parameter's name with a comma in it; the first one is dropped.
std::string WithoutFirstComma(std::string_view name);

// The field type a request parameter binds as: its value type's, string when unknown.
db::FieldType BindingType(const formats::TJSONParam& param);

// Sets `target` from `source` as a parameter of `type`: numbers read from the text (floats
// with the decimal marker), dates from the date-time value (a date outside 1000-01-01 to
// 9999-12-31, what a DATETIME column holds, raises ConversionError), binary content decoded from
// strict base64 (anything else raises ConversionError; empty leaves the parameter unset), GUIDs
// read as GUIDs; a null source binds null.
void SetParamFromRequest(db::QueryParam& target, const formats::TJSONParam& source,
                         db::FieldType type);

// Every request parameter, in order, gives the statement parameter of its name (the first
// comma removed): found among those the SQL text declares or, with `paramCreate` off,
// added. With `paramCreate` on, a name the text does not declare is skipped.
void BindParams(db::TDBQuery& query, const formats::TDWParams& params, bool paramCreate);

// Sets a declared parameter from `source` by the declared type (unknown: the source's value
// type, or string): texts cut to the declared size when it is at least 1; numbers and dates
// only when the text is not blank; binary types (memo types too, unless `memoAsIs`) as a
// blob when not empty; anything else as it is.
void SetDeclaredParam(db::QueryParam& target, const formats::TJSONParam& source,
                      bool memoAsIs = false);

// The request parameters, in order, set the declared parameters of their names (first
// comma removed, letter case ignored); a name the statement does not declare is skipped, and
// the walk stops at the first request parameter whose position reaches the number of
// declared parameters.
void BindDeclaredParams(db::TDBQuery& query, const formats::TDWParams& params,
                        bool memoAsIs = false);

// The same walk, each value converted by the request parameter's own value type as
// SetParamFromRequest converts it.
void BindDeclaredParamsByValueType(db::TDBQuery& query, const formats::TDWParams& params);

}  // namespace velmora::pooler
