/*
 * Converts bytes to and from padded base64 through tables built at compile time, with text and
 * stream forms layered on top. Encoding splits its input into whole three-byte groups and a padded
 * tail, and the one-shot call and Base64Writer share the helpers for both. The writer keeps
 * leftover bytes between pieces, so Finish must follow the last Append. Decoding turns four
 * characters at a time into a word, stores the words overlapping, and trims the padding at the
 * end.
 */
#include "formats/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/text/code_page.h"

namespace velmora::formats {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit input group: halves the table look-ups.
struct EncodeTable {
  std::array<uint16_t, 4096> pairs;
  constexpr EncodeTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      // The first character sits in the low byte, so a little-endian copy writes it first: i = 1
      // gives 0x4241, which lands in memory as "AB".
      pairs[i] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[i >> 6]) |
                                       (static_cast<uint8_t>(kAlphabet[i & 63]) << 8));
    }
  }
};

// One table per character position: OR-ing the four entries gives the three output bytes
// in memory order. Characters outside the alphabet contribute no bits.
struct DecodeTables {
  std::array<uint32_t, 256> d0{}, d1{}, d2{}, d3{};
  constexpr DecodeTables() {
    for (uint32_t v = 0; v < 64; ++v) {
      auto c = static_cast<uint8_t>(kAlphabet[v]);
      d0[c] = v << 2;
      // The second character straddles two bytes: its top two bits end byte 0 and its low four
      // begin byte 1. For "TWFu", T (19) gives 0x4C and W (22) gives 0x6001; with F and u the word
      // is 0x6E614D, stored as "Man".
      d1[c] = (v >> 4) | ((v & 0xF) << 12);
      d2[c] = ((v >> 2) << 8) | ((v & 3) << 22);
      d3[c] = v << 16;
    }
  }
};

constexpr EncodeTable kEncode;
constexpr DecodeTables kDecode;
// The encode table's character pairs depend on this byte order too.
static_assert(std::endian::native == std::endian::little, "decode tables assume little endian");

inline uint32_t DecodeGroup(const unsigned char* p) {
  return kDecode.d0[p[0]] | kDecode.d1[p[1]] | kDecode.d2[p[2]] | kDecode.d3[p[3]];
}

// Whole groups. REQUIRES: n a multiple of 3.
char* EncodeGroups(const unsigned char* in, size_t n, char* o) {
  size_t i = 0;
  // Six input bytes per step through one 64-bit big-endian load: four 12-bit groups.
  for (; i + 8 <= n; i += 6, o += 8) {
    // The load reads eight bytes but uses the top six after the swap. The loop bound keeps it
    // inside the input, so the last group or two fall to the loop below: n = 6 skips this loop
    // entirely.
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    word = __builtin_bswap64(word);
    uint16_t parts[4] = {kEncode.pairs[(word >> 52) & 0xFFF], kEncode.pairs[(word >> 40) & 0xFFF],
                         kEncode.pairs[(word >> 28) & 0xFFF], kEncode.pairs[(word >> 16) & 0xFFF]};
    std::memcpy(o, parts, 8);
  }
  for (; i < n; i += 3, o += 4) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    uint16_t hi = kEncode.pairs[v >> 12], lo = kEncode.pairs[v & 0xFFF];
    std::memcpy(o, &hi, 2);
    std::memcpy(o + 2, &lo, 2);
  }
  return o;
}

// The padded last group of `rest` (0 to 2) bytes.
char* EncodeTail(const unsigned char* in, size_t rest, char* o) {
  if (rest == 0) return o;
  uint32_t v = uint32_t{in[0]} << 16;
  if (rest == 2) v |= uint32_t{in[1]} << 8;
  o[0] = kAlphabet[v >> 18];
  o[1] = kAlphabet[(v >> 12) & 63];
  // The missing input bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  o[3] = '=';
  return o + 4;
}

const unsigned char* BytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

char* Base64Encode(std::string_view bytes, char* out) {
  size_t whole = bytes.size() / 3 * 3;
  out = EncodeGroups(BytesOf(bytes), whole, out);
  return EncodeTail(BytesOf(bytes) + whole, bytes.size() - whole, out);
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(Base64Size(bytes.size()), '\0');
  Base64Encode(bytes, out.data());
  return out;
}

void Base64Writer::Append(std::string_view bytes) {
  const unsigned char* in = BytesOf(bytes);
  size_t n = bytes.size();
  // Between calls carried_ is 0 to 2. Pieces of 2 and then 5 bytes complete one group from the
  // carry, encode three bytes directly and carry the last one.
  if (carried_ > 0) {
    while (carried_ < 3 && n > 0) {
      carry_[carried_++] = *in++;
      --n;
    }
    // The piece ran out before the group was full, so nothing is written yet.
    if (carried_ < 3) return;
    out_ = EncodeGroups(carry_, 3, out_);
    carried_ = 0;
  }
  size_t whole = n / 3 * 3;
  out_ = EncodeGroups(in, whole, out_);
  for (size_t i = whole; i < n; ++i) carry_[carried_++] = in[i];
}

char* Base64Writer::Finish() {
  out_ = EncodeTail(carry_, carried_, out_);
  carried_ = 0;
  return out_;
}

std::string Base64Decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t groups = text.size() / 4;
  // Also keeps groups - 1 below from wrapping around.
  if (groups == 0) return {};
  size_t cut = 0;
  const unsigned char* last = in + (groups - 1) * 4;
  // Padding is looked for in the last whole group only; an '=' elsewhere decodes as zero bits and
  // shortens nothing.
  if (last[3] == '=') cut = last[2] == '=' ? 2 : 1;
  // One spare byte so that every group can be stored as a 4-byte word.
  std::string out(groups * 3 + 1, '\0');
  char* o = out.data();
  size_t g = 0;
  // Two groups per step: eight characters give six bytes.
  for (; g + 2 <= groups; g += 2, in += 8, o += 6) {
    uint32_t first = DecodeGroup(in), second = DecodeGroup(in + 4);
    // The order matters: the second store overwrites the zero fourth byte that the first one left
    // at o + 3.
    std::memcpy(o, &first, 4);
    std::memcpy(o + 3, &second, 4);
  }
  for (; g < groups; ++g, in += 4, o += 3) {
    uint32_t word = DecodeGroup(in);
    std::memcpy(o, &word, 4);
  }
  // Drops the spare byte and the zero bytes that padding produced: "TQ==" keeps one byte of three.
  out.resize(groups * 3 - cut);
  return out;
}

std::string EncodeStrings(std::string_view text) { return Base64Encode(text); }
std::string DecodeStrings(std::string_view base64) {
  return text::ToValidUtf8(Base64Decode(base64));
}

char* EncodeWin1252Strings(std::string_view bytes, char* out) {
  constexpr size_t kPiece = 4096;
  char utf8[3 * kPiece];  // a byte becomes at most three
  Base64Writer writer(out);
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    // Windows-1252 has one byte per character, so a cut at any offset splits none. The buffer can
    // be reused because Append copies what it has not yet encoded.
    char* end = text::Win1252ToUtf8(bytes.substr(at, kPiece), utf8);
    writer.Append(std::string_view(utf8, end - utf8));
  }
  return writer.Finish();
}

std::string Encodeb64Stream(MemoryStream& stream) {
  stream.SetPosition(0);
  return Base64Encode(stream.Bytes());
}

std::unique_ptr<MemoryStream> Decodeb64Stream(std::string_view base64) {
  return std::make_unique<MemoryStream>(Base64Decode(base64));
}

}  // namespace velmora::formats
