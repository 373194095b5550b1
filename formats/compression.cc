/*
 * Packs a payload behind its own length into a zlib stream and unpacks it again. The compressing
 * functions share Deflate, which reports failure as false: CompressFrame turns that into an Error,
 * while ZCompressStreamD passes it to the caller's flag and returns an empty stream.
 */
#include "formats/compression.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "platform/error.h"

namespace velmora::formats {
namespace {

bool Deflate(std::string_view payload, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  int64_t length = static_cast<int64_t>(payload.size());
  unsigned char prefix[8];
  // The lowest byte goes first: a length of 258 is stored as 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) prefix[i] = static_cast<unsigned char>(length >> (8 * i));
  // Sized for prefix and payload together, because the output buffer is not extended later.
  out.resize(deflateBound(&zs, payload.size() + 8) + 16);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  zs.next_in = prefix;
  zs.avail_in = 8;
  int rc = deflate(&zs, Z_NO_FLUSH);
  // Feed the payload in pieces that fit zlib's 32-bit counters.
  const auto* in = reinterpret_cast<const Bytef*>(payload.data());
  size_t left = payload.size();
  while (rc == Z_OK && left > 0) {
    uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = chunk;
    rc = deflate(&zs, Z_NO_FLUSH);
    in += chunk - zs.avail_in;
    // avail_in now holds what deflate left unread, so only the consumed part is subtracted.
    left -= chunk - zs.avail_in;
  }
  if (rc == Z_OK) rc = deflate(&zs, Z_FINISH);
  bool ok = rc == Z_STREAM_END;
  out.resize(ok ? zs.total_out : 0);
  deflateEnd(&zs);
  return ok;
}

}  // namespace

std::string CompressFrame(std::string_view payload) {
  std::string out;
  if (!Deflate(payload, out)) throw Error("Compression failed");
  return out;
}

std::unique_ptr<MemoryStream> ZCompressStreamD(const MemoryStream& source, bool* ok) {
  std::string out;
  bool done = Deflate(source.Bytes(), out);
  if (ok) *ok = done;
  return std::make_unique<MemoryStream>(std::move(out));
}

std::unique_ptr<MemoryStream> ZCompressStreamSS(std::string_view text) {
  return std::make_unique<MemoryStream>(CompressFrame(text));
}

std::string DecompressFrame(std::string_view frame) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw StreamError("Invalid compressed stream");
  std::string out(frame.size() * 4 + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(frame.data()));
  zs.avail_in = static_cast<uInt>(frame.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Growing may move the buffer, so next_out is computed anew on each pass.
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    // A truncated frame ends the loop too: without input to progress on, inflate returns
    // Z_BUF_ERROR.
    rc = inflate(&zs, Z_NO_FLUSH);
  }
  size_t total = zs.total_out;
  inflateEnd(&zs);
  // Fewer than 8 bytes cannot hold the prefix read below.
  if (rc != Z_STREAM_END || total < 8) throw StreamError("Invalid compressed stream");
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(out[i]);
  if (length != total - 8) throw StreamError("Invalid compressed stream");
  return out.substr(8, total - 8);
}

}  // namespace velmora::formats
