// Datasets as JSON and as the binary-compatible stream: how query results leave the
// server. The JSON forms are rendered into a TJSONValue (TJSONValue::LoadFromDataset);
// the stream form is written for binary clients in the compatible mode.
#pragma once

#include <string>

#include "formats/enums.h"
#include "formats/json_value.h"
#include "platform/db/dataset.h"
#include "platform/memory_stream.h"

namespace velmora::formats {

struct DatasetJsonOptions {
  std::string tableName;
  bool headerLowercase = false;
  int dataType = 0;
  std::string delimiterFormat;
  std::string dateTimeFormat;
  TJsonMode mode = TJsonMode::jmEnvelope;
  bool encodedValue = true;
};

// Renders the whole dataset (from its first row; it is left on its first row) into `value`.
void LoadFromDataset(TJSONValue& value, db::DataSet& dataset, const DatasetJsonOptions& options);

// The binary-compatible dataset stream; the stream ends at position 0.
void SaveToBinaryCompatibleStream(db::DataSet& dataset, MemoryStream& stream);

}  // namespace velmora::formats
