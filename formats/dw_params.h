// TDWParams: the ordered list of named parameters that carries every request's inputs and
// every reply's outputs. It owns its parameters; lookups ignore letter case and accept a
// parameter's alias. It renders to and parses from the JSON list form, and writes and
// reads the binary parameter stream. One list belongs to one request; no locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/cripto.h"
#include "formats/enums.h"
#include "formats/json_param.h"
#include "formats/param_index.h"
#include "platform/memory_stream.h"

namespace velmora::formats {

// Header lines that travel with a list: the request's and the reply's.
struct TRESTHeaders {
  std::vector<std::string> Input;
  std::vector<std::string> Output;
};

// The header of the binary parameter stream: packed, little-endian, 20 bytes.
#pragma pack(push, 1)
struct TDWParamsHeader {
  uint32_t VersionNumber = 6;
  uint32_t RecordCount = 0;
  uint32_t ParamsCount = 0;
  int64_t DataSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(TDWParamsHeader) == 20);

class TDWParams {
 public:
  TDWParams() = default;
  TDWParams(const TDWParams&) = delete;
  TDWParams& operator=(const TDWParams&) = delete;

  size_t Count() const { return items_.size(); }
  // Appends; the list's encoding, JSON mode and cipher options go into the parameter.
  int Add(std::unique_ptr<TJSONParam> param);
  // A new parameter named `name` (upper-cased), set with AsString when a text is given.
  TJSONParam& CreateParam(std::string_view name, std::optional<std::string_view> text = {});

  TJSONParam* GetRec(int index) const;
  TJSONParam* Items(int index) const { return GetRec(index); }
  // The first parameter whose name, or failing that alias, equals `name` ignoring case;
  // nothing for an empty name. Constant time: the list keeps an index of both that its
  // parameters update when they are renamed.
  TJSONParam* GetRecName(std::string_view name) const;
  TJSONParam* ItemsString(std::string_view name) const { return GetRecName(name); }
  TJSONParam* GetRawBody() const { return GetRecName("undefined"); }
  // The parameter of that name, or Error("Invalid DWParam").
  TJSONParam& ParamByName(std::string_view name) const;

  void Delete(int index);
  void Delete(const TJSONParam* param);
  void ClearList();

  // Entries joined by ", " without brackets; "null" for an empty list.
  std::string ToJSON();
  // Replaces the contents with the entries of a list text (the array body, or with
  // `binaryRequest` a whole array of query parameters in property list streams).
  void FromJSON(std::string_view json, bool binaryRequest = false);
  // Replaces the contents with copies of another list's entries.
  void CopyFrom(const TDWParams& other);
  void SetCriptOptions(bool use, std::string key);

  // The binary parameter stream (see binary_params.cc).
  void SaveToStream(MemoryStream& stream, TDWParamExpType output = TDWParamExpType::tdwpxt_All);
  std::unique_ptr<MemoryStream> SaveToStream(TDWParamExpType output);
  void LoadFromStream(MemoryStream& stream, TDWParamExpType input = TDWParamExpType::tdwpxt_All);

  TJsonMode JsonMode() const { return jsonMode_; }
  void SetJsonMode(TJsonMode m) { jsonMode_ = m; }
  TEncodeSelect Encoding() const { return encoding_; }
  void SetEncoding(TEncodeSelect e) { encoding_ = e; }
  const TCripto& CriptOptions() const { return cripto_; }

  TRESTHeaders RequestHeaders;
  std::string Url_Redirect;

 private:
  // Destroyed after the parameters that point to it.
  ParamIndex index_;
  // In the order of addition, which is the order of their ParamLink::Order().
  std::vector<std::unique_ptr<TJSONParam>> items_;
  TJsonMode jsonMode_ = TJsonMode::jmEnvelope;
  TEncodeSelect encoding_ = TEncodeSelect::esUtf8;
  TCripto cripto_;
};

}  // namespace velmora::formats
