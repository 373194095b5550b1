/*
 * Moves the values of a request's parameters into a statement's parameters, converting each by a
 * class of types. Two tables choose the class: RequestKind by the type the client sent,
 * DeclaredKind by the type the statement parameter has. The binding routines walk the request
 * list, find each target by name and hand it to SetParamFromRequest or SetDeclaredParam, which
 * sort out nulls, blanks and sizes before SetByKind converts. The target's DataType must be
 * settled before that last step, because the date conversion reads it.
 */
#include "pooler/param_binding.h"

#include <cmath>

#include "formats/base64.h"
#include "formats/decimal_marker.h"
#include "formats/enum_names.h"
#include "formats/guid.h"
#include "platform/error.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"
#include "pooler/massive_buffer.h"

namespace velmora::pooler {
namespace {

using db::FieldType;
using formats::TJSONParam;

// Each class is one branch of SetByKind. kOther passes the source's value on without conversion,
// and DeclaredKind never yields kGuid.
enum class Kind { kInt32, kInt64, kFloat, kDate, kBinary, kText, kGuid, kOther };

// The binding table of statements run for a client, by the request parameter's type.
Kind RequestKind(FieldType t) {
  switch (t) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftWord:
      return Kind::kInt32;
    case FieldType::ftLargeint:
    case FieldType::ftLongWord:
      return Kind::kInt64;
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
    case FieldType::ftBCD:
    case FieldType::ftFMTBcd:
    case FieldType::ftSingle:
      return Kind::kFloat;
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
      return Kind::kDate;
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
    case FieldType::ftBlob:
    case FieldType::ftGraphic:
    case FieldType::ftOraBlob:
    case FieldType::ftOraClob:
      return Kind::kBinary;
    case FieldType::ftString:
    case FieldType::ftMemo:
    case FieldType::ftFmtMemo:
    case FieldType::ftFixedChar:
    case FieldType::ftWideString:
    case FieldType::ftFixedWideChar:
    case FieldType::ftWideMemo:
      return Kind::kText;
    case FieldType::ftGuid:
      return Kind::kGuid;
    default:
      return Kind::kOther;
  }
}

bool IsMemo(FieldType t) {
  return t == FieldType::ftMemo || t == FieldType::ftFmtMemo || t == FieldType::ftWideMemo;
}

// The binding table of declared parameters, by the declared type.
Kind DeclaredKind(FieldType t, bool memoAsIs) {
  // Memos are tested before RequestKind is consulted, because that table would class them as text
  // and skip the base64 decoding.
  if (IsMemo(t)) return memoAsIs ? Kind::kOther : Kind::kBinary;
  if (t == FieldType::ftString || t == FieldType::ftFixedChar || t == FieldType::ftWideString ||
      t == FieldType::ftFixedWideChar) {
    return Kind::kText;
  }
  if (db::IsIntegerField(t)) {
    // An ftLongWord is unsigned and reaches 4294967295, past what a signed 32-bit value holds, so
    // it is read as 64-bit.
    return t == FieldType::ftLargeint || t == FieldType::ftLongWord ? Kind::kInt64 : Kind::kInt32;
  }
  if (db::IsFloatField(t)) return Kind::kFloat;
  // Only the date and binary rows of the request table are borrowed here. Other types left over,
  // GUIDs among them, are bound as they are.
  Kind k = RequestKind(t);
  return k == Kind::kDate || k == Kind::kBinary ? k : Kind::kOther;
}

// The days a DATETIME column holds, 1000-01-01 up to 9999-12-31 23:59:59.999, as day counts
// since 30 December 1899 (whole days, so that a time before 1899 counts as its own day). The
// database turns a date beyond them into a zero date without a word.
constexpr double kFirstDay = -328716;     // 1000-01-01
// The upper bound is exclusive: 2958465.75, 18:00 on the last day, passes and 2958466 raises.
constexpr double kPastLastDay = 2958466;  // 10000-01-01

// A date-time value as the parameter's type holds it: the day alone, the time alone, or both.
Variant DateValue(const TJSONParam& source, const db::QueryParam& target) {
  double days = source.AsDateTime();
  // A time returns before the range check, so its day part is never refused. The sign is dropped
  // because the fraction counts forward even in a negative value: -1.25 gives 0.25, which is
  // 06:00.
  if (target.DataType == FieldType::ftTime)
    return Variant::DateTime(std::fabs(days - std::trunc(days)));
  if (target.DataType == FieldType::ftDate) days = std::trunc(days);
  // The lower bound is compared by whole day: -328716.75 is 18:00 on 1000-01-01 and numerically
  // below kFirstDay, yet its truncated day equals it and passes. Writing the test as a negated
  // range also makes a NaN raise, since its comparisons are false.
  if (!(std::trunc(days) >= kFirstDay && days < kPastLastDay)) {
    throw ConversionError("Invalid parameter " + target.Name +
                          ": the date is outside 1000-01-01 to 9999-12-31");
  }
  return Variant::DateTime(days);
}

// Sets `target` by `kind` from a source that is not null.
void SetByKind(db::QueryParam& target, const TJSONParam& source, Kind kind) {
  switch (kind) {
    case Kind::kInt32:
      target.Value = Variant(text::StrToInt32(source.AsString()));
      break;
    case Kind::kInt64:
      target.Value = Variant(text::StrToInt64(source.AsString()));
      break;
    case Kind::kFloat:
      target.Value = Variant(formats::WireToFloat(source.AsString()));
      break;
    case Kind::kDate:
      target.Value = DateValue(source, target);
      break;
    case Kind::kBinary: {
      // The wire's decoder turns any text into some bytes; a damaged value must fail the
      // statement, as it fails a batch, instead of storing other bytes.
      std::string text = source.AsString();
      if (!IsStrictBase64(text)) {
        throw ConversionError("Invalid parameter " + target.Name + ": the value is not base64");
      }
      // Empty content leaves the parameter as it was.
      std::string bytes = formats::Base64Decode(text);
      if (!bytes.empty()) target.Value = Variant::Bytes(std::move(bytes));
      break;
    }
    case Kind::kText:
      target.Value = Variant(source.AsString());
      break;
    case Kind::kGuid: {
      formats::Guid guid;
      formats::StringToGUID(source.AsString(), guid);
      // The GUID is written back from its parsed form, so the spelling bound is GUIDToString's and
      // not the client's.
      target.Value = Variant(formats::GUIDToString(guid));
      break;
    }
    case Kind::kOther:
      target.Value = source.Value();
      break;
  }
}

}  // namespace

std::string WithoutFirstComma(std::string_view name) {
  std::string out(name);
  // Later commas stay: "a,b,c" becomes "ab,c".
  if (size_t comma = out.find(','); comma != std::string::npos) out.erase(comma, 1);
  return out;
}

FieldType BindingType(const TJSONParam& param) {
  FieldType t = formats::ObjectValueToFieldType(param.ObjectValue());
  return t == FieldType::ftUnknown ? FieldType::ftString : t;
}

void SetParamFromRequest(db::QueryParam& target, const TJSONParam& source, FieldType type) {
  // Set ahead of the null check and the conversion: a cleared parameter still carries its type,
  // and DateValue chooses between day, time or both by it.
  target.DataType = type;
  Kind kind = RequestKind(type);
  // Nulls of the kinds converted from text, a number or a date stop here. Binary and unlisted
  // types go on to SetByKind, where the binary branch sets nothing for empty content.
  if (source.IsNull() && kind != Kind::kBinary && kind != Kind::kOther) {
    target.Clear();
    return;
  }
  SetByKind(target, source, kind);
}

void BindParams(db::TDBQuery& query, const formats::TDWParams& params, bool paramCreate) {
  for (size_t i = 0; i < params.Count(); ++i) {
    const TJSONParam& p = *params.GetRec(static_cast<int>(i));
    std::string name = WithoutFirstComma(p.ParamName());
    FieldType type = BindingType(p);
    db::QueryParam* target = query.FindParam(name);
    if (!target) {
      if (paramCreate) continue;
      // The pointer serves this pass only and is looked up afresh for the next parameter, so none
      // is held while the list grows.
      target = &query.Params().emplace_back(name, type);
    }
    SetParamFromRequest(*target, p, type);
  }
}

void SetDeclaredParam(db::QueryParam& target, const TJSONParam& source, bool memoAsIs) {
  // Must come before DeclaredKind, which would class an unknown type as kOther and bind the value
  // unconverted.
  if (target.DataType == FieldType::ftUnknown) target.DataType = BindingType(source);
  Kind kind = DeclaredKind(target.DataType, memoAsIs);
  switch (kind) {
    case Kind::kText: {
      // Without a declared size there is nothing to cut to, so the source's own value is bound and
      // not its text form.
      if (target.Size < 1) {
        target.Value = source.Value();
        return;
      }
      std::string t = source.AsString();
      // The length comes from Utf8Prefix because a UTF-8 character may take several bytes, and
      // cutting at a raw byte count could split one.
      t.resize(text::Utf8Prefix(t, static_cast<size_t>(target.Size)));
      target.Value = Variant(std::move(t));
      return;
    }
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kFloat:
    case Kind::kDate:
      // A blank number or date keeps whatever value the target already had; it is neither cleared
      // nor given to a conversion.
      if (text::TrimView(source.AsString()).empty()) return;
      break;
    default:
      break;
  }
  SetByKind(target, source, kind);
}

namespace {

template <class Set>
void ForEachDeclaredParam(db::TDBQuery& query, const formats::TDWParams& params, const Set& set) {
  const size_t declared = query.Params().size();
  // The limit applies to positions in the request, and skipped names use them up. With two
  // declared parameters a and b and a request of x, a, b, the walk skips x, sets a and ends before
  // b.
  for (size_t i = 0; i < params.Count() && i < declared; ++i) {
    const TJSONParam& p = *params.GetRec(static_cast<int>(i));
    if (db::QueryParam* target = query.FindParam(WithoutFirstComma(p.ParamName()))) {
      set(*target, p);
    }
  }
}

}  // namespace

void BindDeclaredParams(db::TDBQuery& query, const formats::TDWParams& params, bool memoAsIs) {
  ForEachDeclaredParam(query, params, [memoAsIs](db::QueryParam& target, const TJSONParam& p) {
    SetDeclaredParam(target, p, memoAsIs);
  });
}

void BindDeclaredParamsByValueType(db::TDBQuery& query, const formats::TDWParams& params) {
  ForEachDeclaredParam(query, params, [](db::QueryParam& target, const TJSONParam& p) {
    // Replaces the declared type with the request's, so neither the declared size nor the blank
    // check of SetDeclaredParam applies on this path.
    SetParamFromRequest(target, p, BindingType(p));
  });
}

}  // namespace velmora::pooler
