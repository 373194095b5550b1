/*
 * Owns the parameters in a vector and keeps a name index in step with it: a parameter enters the
 * index as it joins the list and leaves it before it is destroyed. List-wide settings are stored
 * here and handed to parameters on entry; the cipher options also reach those already present.
 * Parsing creates each parameter under its name before filling it in, while rendering joins what
 * the parameters render of themselves.
 */
#include "formats/dw_params.h"

#include <algorithm>

#include "formats/base64.h"
#include "formats/enum_names.h"
#include "formats/json_reader.h"
#include "formats/property_persist.h"
#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::formats {

using enum TObjectValue;

int TDWParams::Add(std::unique_ptr<TJSONParam> param) {
  param->SetEncoding(encoding_);
  param->SetJsonMode(jsonMode_);
  param->SetCriptOptions(cripto_);
  index_.Add(*param);
  if (items_.empty()) items_.reserve(8);  // a request's few parameters: one allocation
  items_.push_back(std::move(param));
  return static_cast<int>(items_.size() - 1);
}

TJSONParam& TDWParams::CreateParam(std::string_view name, std::optional<std::string_view> text) {
  auto param = std::make_unique<TJSONParam>(encoding_);
  param->SetParamName(name);
  if (text) param->SetAsString(*text);
  return *items_[static_cast<size_t>(Add(std::move(param)))];
}

TJSONParam* TDWParams::GetRec(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TJSONParam* TDWParams::GetRecName(std::string_view name) const { return index_.Find(name); }

TJSONParam& TDWParams::ParamByName(std::string_view name) const {
  TJSONParam* p = GetRecName(name);
  if (!p) throw Error("Invalid DWParam");
  return *p;
}

void TDWParams::Delete(int index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  index_.Remove(*items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
}

void TDWParams::Delete(const TJSONParam* param) {
  // A parameter that this index does not hold, such as one of another list, is left alone.
  if (!param || !index_.Holds(*param)) return;
  // Entries are only appended or erased, so their order numbers rise along the vector and a binary
  // search finds the position.
  auto at =
      std::lower_bound(items_.begin(), items_.end(), param->Link().Order(),
                       [](const auto& p, uint64_t order) { return p->Link().Order() < order; });
  Delete(static_cast<int>(at - items_.begin()));
}

void TDWParams::ClearList() {
  index_.Clear();
  while (!items_.empty()) items_.pop_back();
}

std::string TDWParams::ToJSON() {
  std::string out = "null";
  for (size_t i = 0; i < items_.size(); ++i) {
    TJSONParam& p = *items_[i];
    if (p.ObjectValue() == ovUnknown) continue;
    // SetJsonMode on the list only stores the mode, so entries take it over here, at each
    // rendering.
    p.SetJsonMode(jsonMode_);
    if (i == 0) {
      out = p.ToJSON();
    } else {
      out += ", ";
      out += p.ToJSON();
    }
  }
  return out;
}

void TDWParams::FromJSON(std::string_view json, bool binaryRequest) {
  ClearList();
  if (json.empty() || text::EqualsIgnoreCase(json, "null")) return;
  // The plain form is a bare sequence of elements, so it is wrapped in an object to become an
  // array; the binary form already has its brackets.
  TDWJSONArray array =
      binaryRequest
          ? TDWJSONArray(json)
          : TDWJSONObject("{\"PARAMS\":[" + std::string(json) + "]}").ValueAt(0).AsArray();
  for (size_t i = 0; i < array.ElementCount(); ++i) {
    JsonElement element = array.Element(i);
    TDWJSONObject envelope =
        element.IsObject() ? element.AsObject() : TDWJSONObject(std::string_view("{}"));
    // Pairs are read by position, not by key: 0 to 3 are the fixed fields and 4 is the parameter's
    // own name and value.
    TDWJSONPair named = envelope.GetPair(4);
    CreateParam(text::LowerAscii(named.name));
    TJSONParam* param = GetRecName(named.name);
    // An element without a fifth pair has an empty name, which no lookup finds, so it ends here.
    if (!param) throw Error("Invalid DWParam");
    if (binaryRequest) {
      db::QueryParam query;
      MemoryStream properties(Base64Decode(envelope.GetPair(0).value));
      TPropertyPersist::LoadFromStream(query, properties);
      param->SetObjectValue(FieldTypeToObjectValue(query.DataType));
      param->LoadFromParam(query);
      param->SetParamName(query.Name);
      continue;
    }
    param->SetParamName(named.name);
    param->SetObjectDirection(GetDirectionName(envelope.GetPair(1).value));
    param->SetObjectValue(GetValueType(envelope.GetPair(3).value));
    param->SetEncoded(StringToBoolean(envelope.GetPair(2).value));
    bool encoded = param->Encoded();
    TObjectValue type = param->ObjectValue();
    if (named.isnull || named.value == "null") {
      param->SetValue("null", encoded);
    } else if (encoded && (type == ovString || type == ovWideString || type == ovGuid)) {
      // Only these three types are decoded here, as "MTU0Mg==" to "1542"; others go on as
      // received, with their encoded flag.
      param->SetValue(DecodeStrings(named.value), true);
    } else {
      param->SetValue(named.value, encoded);
    }
  }
}

void TDWParams::CopyFrom(const TDWParams& other) {
  ClearList();
  for (const auto& source : other.items_) {
    auto param = std::make_unique<TJSONParam>(other.encoding_);
    param->CopyFrom(*source);
    // Add puts this list's encoding, JSON mode and cipher options over the copied ones.
    Add(std::move(param));
  }
}

void TDWParams::SetCriptOptions(bool use, std::string key) {
  cripto_ = TCripto{use, std::move(key)};
  for (auto& p : items_) p->SetCriptOptions(cripto_);
}

}  // namespace velmora::formats
