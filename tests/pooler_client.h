// A pooler client for end-to-end tests, writing requests the way the pooler's clients write
// them: every parameter as its envelope in a multipart form field (Pooler, SQL, Execute...
// as inputs, Error and MessageError as in-out, Result and RowsAffected as outputs), the
// statement's parameters as their JSON list in "Params", OpenDatasets request lines, and
// binary requests that carry the whole list in "binarydata". Replies are read back into a
// parameter list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/dw_params.h"
#include "pipeline/connection_defs.h"
#include "tests/http_client.h"

namespace velmora::testing {

class PoolerRequest {
 public:
  // A request for `command` to the pooler "TDM.DWPDB", with Error false and MessageError
  // empty (in-out) and Result and RowsAffected (out).
  explicit PoolerRequest(std::string command);

  PoolerRequest& Pooler(const std::string& name);
  PoolerRequest& Text(const std::string& name, const std::string& value);
  PoolerRequest& Flag(const std::string& name, bool value);
  // "Params": the list in its JSON form.
  PoolerRequest& Params(formats::TDWParams& list);
  PoolerRequest& Without(const std::string& name);
  // A header line ("name: value"), e.g. a transport flag.
  PoolerRequest& Header(const std::string& name, const std::string& value);
  PoolerRequest& AccessTag(const std::string& tag);
  PoolerRequest& ConnectionDefs(const pipeline::TConnectionDefs& definitions);
  // The whole list as a binary parameter stream; the reply comes back the same way.
  PoolerRequest& Binary(bool binaryCompatible = false);

  const std::string& Command() const { return command_; }
  bool IsBinary() const { return binary_; }
  // The HTTP request.
  std::string Build() const;

 private:
  formats::TJSONParam& Param(const std::string& name);

  std::string command_;
  // Rendering a parameter updates its tags; held apart so that a request can move.
  std::unique_ptr<formats::TDWParams> params_ = std::make_unique<formats::TDWParams>();
  std::string headers_;
  bool binary_ = false;
};

struct PoolerReply {
  RawResponse raw;
  std::unique_ptr<formats::TDWParams> params;  // the output parameters (empty when none)
  std::string result;                          // the result text of an envelope reply

  // A parameter's text; "<absent>" when the reply lacks it.
  std::string Text(const std::string& name) const;
  bool Error() const;
  // MessageError base64-decoded (the form of database messages).
  std::string Message() const;
  formats::TJSONParam* Param(const std::string& name) const;
};

PoolerReply Send(uint16_t port, const PoolerRequest& request);
// A reply read into its parameters and result text (`binary`: a binary request's reply).
PoolerReply ReadReply(RawResponse raw, bool binary = false);

// A parameter list entry of a statement: a text, an integer, or null of a type.
void AddText(formats::TDWParams& list, const std::string& name, const std::string& value);
void AddInteger(formats::TDWParams& list, const std::string& name, int32_t value);
void AddNull(formats::TDWParams& list, const std::string& name, formats::TObjectValue type);

// An OpenDatasets request line, and the lines joined as the LinesDataset text.
std::string RequestLine(const std::string& sql, formats::TDWParams* params = nullptr,
                        bool binary = false, bool binaryCompatible = false);
std::string RequestLines(const std::vector<std::string>& lines);

}  // namespace velmora::testing
