// The compression frame of replies and payloads: one zlib stream (level 1) whose content
// is the payload's length as an 8-byte little-endian integer followed by the payload.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/memory_stream.h"

namespace velmora::formats {

// The frame of the whole content of `source`; `ok` tells whether zlib succeeded.
std::unique_ptr<MemoryStream> ZCompressStreamD(const MemoryStream& source, bool* ok = nullptr);
// The frame of a text's UTF-8 bytes.
std::unique_ptr<MemoryStream> ZCompressStreamSS(std::string_view text);

std::string CompressFrame(std::string_view payload);
// The payload of a frame. Raises StreamError("Invalid compressed stream") when the zlib
// stream is broken or the length prefix disagrees with what follows it.
std::string DecompressFrame(std::string_view frame);

}  // namespace velmora::formats
