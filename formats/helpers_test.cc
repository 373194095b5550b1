// The small conversions every wire format shares.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "formats/base64.h"
#include "formats/compression.h"
#include "formats/decimal_marker.h"
#include "formats/enum_names.h"
#include "formats/escaping.h"
#include "formats/file_helpers.h"
#include "formats/guid.h"
#include "formats/status_text.h"
#include "formats/text_encoding.h"
#include "formats/uri_options.h"
#include "platform/error.h"
#include "platform/text/code_page.h"
#include "platform/text/locale_settings.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;

// Names written for valid values must read back, and out-of-range values must get a fixed text.
// That fallback differs by enumeration: a member name, an empty string or "msUnknow".
TEST(EnumNames, ForwardNamesAndDefaults) {
  EXPECT_EQ(GetValueType(ovSingle), "ovSingle");
  EXPECT_EQ(GetValueType(ovFMTBcd), "ovFMTBcd");
  EXPECT_EQ(GetValueType(ovTimeStampOffset), "ovTimeStampOffset");
  // The loop covers ordinals 0 to 51, so a new member is checked only once kObjectValueCount is
  // raised.
  for (int i = 0; i < kObjectValueCount; ++i) {
    auto v = static_cast<TObjectValue>(i);
    // The inner call picks the overload from value to name, the outer one the overload from name
    // to value.
    EXPECT_EQ(GetValueType(GetValueType(v)), v) << i;
  }
  EXPECT_EQ(GetValueType(static_cast<TObjectValue>(99)), "ovUnknown");
  EXPECT_EQ(GetObjectName(static_cast<TTypeObject>(9)), "toObject");
  EXPECT_EQ(GetDirectionName(static_cast<TObjectDirection>(9)), "odINOUT");
  EXPECT_EQ(GetJSONModeName(TJsonMode::jmPureJSON), "jmPureJSON");
  EXPECT_EQ(MassiveModeToString(static_cast<TMassiveMode>(9)), "");
  EXPECT_EQ(MassiveSQLMode(static_cast<TMassiveSQLMode>(9)), "msUnknow");
  // These four field types share a name with an older type, so the name alone cannot tell the two
  // apart.
  EXPECT_EQ(GetFieldType(FieldType::ftWideString), "ftString");
  EXPECT_EQ(GetFieldType(FieldType::ftExtended), "ftFloat");
  EXPECT_EQ(GetFieldType(FieldType::ftStream), "ftBlob");
  EXPECT_EQ(GetFieldType(FieldType::ftTimeStampOffset), "ftTimeStamp");
  EXPECT_EQ(GetFieldType(FieldType::ftFMTBcd), "ftFMTBcd");
  EXPECT_EQ(GetFieldType(static_cast<FieldType>(77)), "ftUnknown");
}

// Fallbacks here need not match those of the forward direction: an unknown value type name reads
// as ovSingle, while an unknown value is written as ovUnknown.
TEST(EnumNames, ReverseLookupsIgnoreCaseAndFallBack) {
  EXPECT_EQ(GetValueType("OVSTRING"), ovString);
  EXPECT_EQ(GetValueType("ovNothing"), ovSingle);
  EXPECT_EQ(GetDirectionName("in"), TObjectDirection::odIN);
  EXPECT_EQ(GetDirectionName("ODinout"), TObjectDirection::odINOUT);
  EXPECT_EQ(GetDirectionName("INOUT"), TObjectDirection::odINOUT);
  // "Out" and "odOUT" give the same result as unknown text, and "o" is shorter than the optional
  // prefix.
  for (const char* other : {"Out", "x", "", "odOUT", "o"}) {
    EXPECT_EQ(GetDirectionName(other), TObjectDirection::odOUT) << other;
  }
  EXPECT_EQ(GetObjectName("TODATASET"), TTypeObject::toDataset);
  EXPECT_EQ(GetObjectName("?"), TTypeObject::toObject);
  EXPECT_EQ(GetJSONModeName("nope"), TJsonMode::jmEnvelope);
  EXPECT_EQ(StringToMassiveMode("MMDELETE"), TMassiveMode::mmDelete);
  EXPECT_EQ(StringToMassiveMode("mmInactive"), TMassiveMode::mmInactive);
  EXPECT_EQ(MassiveSQLMode("msqlexecute"), TMassiveSQLMode::msqlExecute);
  EXPECT_EQ(MassiveSQLMode("x"), TMassiveSQLMode::msqlQuery);
}

// Value types and field types convert by equal ordinals. 60 lies past the last one, 51, and so
// becomes ftUnknown; unmatched dataset states and request types likewise have fixed results.
TEST(EnumNames, OrdinalMappingsAndRoutes) {
  EXPECT_EQ(FieldTypeToObjectValue(FieldType::ftSingle), ovSingle);
  EXPECT_EQ(FieldTypeToObjectValue(FieldType::ftUnknown), ovUnknown);
  EXPECT_EQ(ObjectValueToFieldType(ovGuid), FieldType::ftGuid);
  EXPECT_EQ(ObjectValueToFieldType(static_cast<TObjectValue>(60)), FieldType::ftUnknown);
  EXPECT_EQ(DatasetStateToMassiveType(DataSetState::dsEdit), TMassiveMode::mmUpdate);
  EXPECT_EQ(DatasetStateToMassiveType(DataSetState::dsFilter), TMassiveMode::mmInactive);
  EXPECT_EQ(RequestTypeToRoute(TRequestType::rtPatch), TDWRoute::crPatch);
  EXPECT_EQ(RequestTypeToRoute(static_cast<TRequestType>(9)), TDWRoute::crAll);
}

// The same padded text is true for one reader and false for the other, so they are not
// interchangeable. Neither takes "1" as true.
TEST(Booleans, TwoReadersDifferOnTrimming) {
  EXPECT_EQ(BooleanToString(true), "true");
  EXPECT_EQ(GetStringFromBoolean(false), "false");
  EXPECT_TRUE(StringToBoolean(" TRUE "));
  EXPECT_FALSE(GetBooleanFromString(" TRUE "));
  EXPECT_TRUE(GetBooleanFromString("True"));
  EXPECT_FALSE(StringToBoolean("1"));
  EXPECT_FALSE(GetBooleanFromString("1"));
}

// Replacement works by character when encoding: the two UTF-8 bytes of one letter become a single
// question mark. When decoding, the byte E3 is outside seven bits and becomes U+FFFD, three bytes
// in UTF-8.
TEST(TextEncoding, AsciiAndAnsiAreSevenBit) {
  EXPECT_EQ(GetEncodingID(TEncodeSelect::esANSI), ByteEncoding::kAscii);
  EXPECT_EQ(EncodeText("p\xC3\xA3o", TEncodeSelect::esASCII), "p?o");
  EXPECT_EQ(EncodeText("p\xC3\xA3o", TEncodeSelect::esUtf8), "p\xC3\xA3o");
  EXPECT_EQ(DecodeText("p\xE3o", TEncodeSelect::esANSI), "p\xEF\xBF\xBDo");
}

// A text that needs no converting comes back in the very buffer it came in.
TEST(TextEncoding, UnconvertedTextIsNotCopied) {
  // The texts have 64 or more characters so that they live on the heap. A short string may be
  // stored inside the string object, and its address would then change on a move.
  struct Case {
    TEncodeSelect select;
    std::string text;
  } cases[] = {{TEncodeSelect::esUtf8, std::string(64, 'a') + "\xC3\xA3"},
               {TEncodeSelect::esASCII, std::string(64, 'a')}};
  for (Case& c : cases) {
    // The address is taken before the move, as the text must not be relied on afterwards.
    const char* buffer = c.text.data();
    EXPECT_EQ(EncodeText(std::move(c.text), c.select).data(), buffer);
  }
}

// Covers each padding length, then input that is cut short or malformed. Decoding raises no error
// here: an incomplete last group is dropped, so "YWJjZA" keeps only the three bytes of "YWJj".
TEST(Base64, EncodesAndDecodesLeniently) {
  EXPECT_EQ(EncodeStrings("abc"), "YWJj");
  EXPECT_EQ(EncodeStrings(""), "");
  EXPECT_EQ(EncodeStrings("a"), "YQ==");
  EXPECT_EQ(EncodeStrings("ab"), "YWI=");
  EXPECT_EQ(EncodeStrings("Preço"), "UHJlw6dv");
  EXPECT_EQ(DecodeStrings("UHJlw6dv"), "Preço");
  EXPECT_EQ(DecodeStrings("YWJ"), "");  // a short trailing group is ignored
  EXPECT_EQ(DecodeStrings("YWJjZA"), "abc");
  EXPECT_EQ(DecodeStrings("YQ=="), "a");
  EXPECT_EQ(DecodeStrings("YWI="), "ab");
  EXPECT_EQ(DecodeStrings("!!!!").size(), 3u);  // outside the alphabet: zero bits, no error
  EXPECT_EQ(DecodeStrings("===="), std::string(1, '\0'));  // "==" cuts two of three bytes
  // Decoded texts are read as UTF-8; bytes wanted as bytes are not.
  EXPECT_EQ(DecodeStrings(Base64Encode("a\xE7")), "a\xEF\xBF\xBD");
  // Base64Decode returns the raw byte E7, where DecodeStrings above puts the replacement
  // character.
  EXPECT_EQ(Base64Decode(Base64Encode("a\xE7")), "a\xE7");
}

TEST(Base64, AllByteValuesRoundTripThroughStreams) {
  std::string bytes;
  // Since 7 is odd, multiplying by it modulo 256 reaches every byte value. The 769 bytes also
  // leave one over after the last group of three.
  for (int i = 0; i < 256 * 3 + 1; ++i) bytes += static_cast<char>(i * 7);
  MemoryStream stream(bytes);
  // Encoding must cover the stream from its start whatever the position, and leave it rewound to
  // 0.
  stream.SetPosition(100);
  std::string b64 = Encodeb64Stream(stream);
  EXPECT_EQ(stream.Position(), 0);
  std::unique_ptr<MemoryStream> back = Decodeb64Stream(b64);
  EXPECT_EQ(back->Bytes(), bytes);
  EXPECT_EQ(back->Position(), 0);
  EXPECT_EQ(Base64Encode(""), "");
  // Every tail length of the wide loops, checked against the byte-at-a-time definition.
  for (size_t n = 0; n < 40; ++n) {
    // Both the start and the length vary with n; the furthest read ends at 39 * 3 + 39 = 156, well
    // inside the 769 bytes.
    std::string piece = bytes.substr(n * 3, n);
    std::string b64 = Base64Encode(piece);
    // Each started group of three gives four characters: for n = 4, (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(b64.size(), (n + 2) / 3 * 4);
    if (n >= 3) {
      EXPECT_EQ(b64.substr(0, 4), Base64Encode(piece.substr(0, 3))) << n;
    }
    EXPECT_EQ(Base64Decode(b64), piece) << n;
  }
}

// The writer's pieces may end anywhere in a group of three: the text is that of the whole.
TEST(Base64, WriterPiecesSplitAnywhere) {
  std::string bytes;
  // 29 bytes leave two over, so the whole text is 40 characters and ends in one padding sign.
  for (int i = 0; i < 29; ++i) bytes += static_cast<char>(0xF0 - i * 11);
  const std::string whole = Base64Encode(bytes);
  for (size_t first = 0; first <= bytes.size(); ++first) {
    // Starting second at first includes empty pieces in the middle, and the outer limits include
    // them at both ends.
    for (size_t second = first; second <= bytes.size(); ++second) {
      // The extra character is a guard: it must still be "#" at the end, which shows that the
      // writer stayed within the expected size.
      std::string out(whole.size() + 1, '#');
      Base64Writer writer(out.data());
      writer.Append(std::string_view(bytes).substr(0, first));
      writer.Append(std::string_view(bytes).substr(first, second - first));
      writer.Append(std::string_view(bytes).substr(second));
      ASSERT_EQ(writer.Finish(), out.data() + whole.size()) << first << " " << second;
      ASSERT_EQ(out, whole + "#") << first << " " << second;
    }
  }
}

// Windows-1252 text is encoded as its UTF-8 form, converted in pieces whose UTF-8 ends
// anywhere in a group of three: lengths around the piece size, with one, two and three
// byte characters.
TEST(Base64, Win1252TextEncodesItsUtf8Form) {
  for (size_t n : {0, 1, 2, 3, 4095, 4096, 4097, 3 * 4096 + 2}) {
    std::string bytes;
    // In Windows-1252 these bytes are a, é and the euro sign, which take one, two and three bytes
    // in UTF-8. Three input bytes thus become six, and n = 4 gives seven.
    for (size_t i = 0; i < n; ++i) bytes += "a\xE9\x80"[i % 3];
    const std::string expected = EncodeStrings(text::Win1252ToUtf8(bytes));
    // The buffer has exactly the predicted size, so the returned end pointer checks the size
    // calculation along with the encoder.
    std::string out(Base64Size(text::Win1252ToUtf8Size(bytes)), '#');
    EXPECT_EQ(EncodeWin1252Strings(bytes, out.data()), out.data() + out.size()) << n;
    EXPECT_EQ(out, expected) << n;
  }
}

// Unlike the strict escaper, this one escapes every slash, and it passes other control characters
// and UTF-8 bytes through unchanged.
TEST(Escaping, LightEscaper) {
  EXPECT_EQ(StringToJsonString("\\\""), "\\\\\\\"");  // two backslashes, a backslash, a quote
  EXPECT_EQ(StringToJsonString("a/b\b\t\n\f\r"), "a\\/b\\b\\t\\n\\f\\r");
  EXPECT_EQ(StringToJsonString("\x01 Preço"), "\x01 Preço");
}

TEST(Escaping, StrictEscaper) {
  // The slash is escaped because the input character before it is "<", even though that was itself
  // written as an escape.
  EXPECT_EQ(escape_chars("</a>"), "\\u003C\\/a\\u003E");
  EXPECT_EQ(escape_chars("Preço: 10,5"), "Pre\\u00E7o\\u003A 10\\u002C5");
  EXPECT_EQ(escape_chars("a/b \"q\" \\ \t"), "a/b \\\"q\\\" \\\\ \\t");
  // The last two are ASCII but outside the safe set, so they take the same four-digit form as the
  // punctuation.
  EXPECT_EQ(escape_chars("#%&+~\x7F\x01"), "\\u0023\\u0025\\u0026\\u002B\\u007E\\u007F\\u0001");
  EXPECT_EQ(escape_chars("\xF0\x9F\x98\x80"), "\\uD83D\\uDE00");
  EXPECT_EQ(escape_chars("a b", true), "a\\u0020b");
}

// The decimal separator is a shared setting, so TearDown puts the point back for the tests that
// follow, even when an expectation has failed.
class DecimalMarker : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override { text::SetDecimalSeparator(GetParam()); }
  void TearDown() override { text::SetDecimalSeparator('.'); }
};

// The expected wire texts are constants, while the local text follows the parameter. Pure JSON
// mode uses the marker passed in, and an empty marker leaves the local separator in place.
TEST_P(DecimalMarker, WireTextIsTheSameOnEveryLocale) {
  std::string local = std::string("12") + GetParam() + "5";
  EXPECT_EQ(BuildStringFloat(local, TJsonMode::jmEnvelope), "12D5");
  EXPECT_EQ(BuildStringFloat(local, TJsonMode::jmUndefined), "12D5");
  EXPECT_EQ(BuildStringFloat(local, TJsonMode::jmPureJSON, "."), "12.5");
  EXPECT_EQ(BuildStringFloat(local, TJsonMode::jmPureJSON, ""), local);
  EXPECT_EQ(BuildFloatString("12D5"), local);
  EXPECT_EQ(FloatToWire(12.5), "12D5");
  EXPECT_EQ(WireToFloat("12D5"), 12.5);
}
// The comma run is what separates the two pure JSON cases; with a point both expect "12.5".
INSTANTIATE_TEST_SUITE_P(PointAndComma, DecimalMarker, ::testing::Values('.', ','));

TEST(Compression, FrameCarriesTheLengthAndReadsBack) {
  std::string payload = "{\"RESULT\":[\"Preço\"]}";
  std::unique_ptr<MemoryStream> frame = ZCompressStreamSS(payload);
  EXPECT_EQ(frame->Position(), 0);
  // A plain zlib inflate shows the 8-byte little-endian length before the payload.
  std::string raw(payload.size() + 8, '\0');
  // uncompress takes the buffer's capacity here and overwrites it with the length it produced.
  uLongf rawLen = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLen,
                       reinterpret_cast<const Bytef*>(frame->Bytes().data()), frame->Size()),
            Z_OK);
  EXPECT_EQ(rawLen, payload.size() + 8);
  // The payload is shorter than 256 bytes, so its length fits in the first byte and the other
  // seven are zero.
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), payload.size());
  EXPECT_EQ(raw.substr(1, 7), std::string(7, '\0'));
  EXPECT_EQ(raw.substr(8), payload);
  EXPECT_EQ(static_cast<unsigned char>(frame->Bytes()[0]), 0x78);  // zlib header
  EXPECT_EQ(DecompressFrame(frame->Bytes()), payload);

  // It starts as false, so that a true value must come from the call.
  bool ok = false;
  // The length is given explicitly because the data begins with a zero byte, which would otherwise
  // end the literal at once.
  MemoryStream binary(std::string("\0\1\2\3", 4));
  std::unique_ptr<MemoryStream> framed = ZCompressStreamD(binary, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(DecompressFrame(framed->Bytes()), std::string("\0\1\2\3", 4));
  EXPECT_EQ(DecompressFrame(CompressFrame("")), "");
}

// Empty input, text that is not zlib, a frame cut in half and the first four bytes of an empty
// payload's frame must all raise StreamError rather than return partial data.
TEST(Compression, BrokenFramesRaise) {
  std::string frame = CompressFrame(std::string(5000, 'x'));
  for (std::string bad : {std::string(), std::string("not zlib"), frame.substr(0, frame.size() / 2),
                          CompressFrame("").substr(0, 4)}) {
    EXPECT_THROW(DecompressFrame(bad), StreamError);
  }
}

// The whole text is compared, so the key's spelling is pinned. The message is copied as it is, and
// the numeric overload writes its code as a quoted string.
TEST(StatusText, MisspelledKeyAndNoEscaping) {
  EXPECT_EQ(GetPairJSON("NOK", "a\"b"), "{\"STATUS\":\"NOK\",\"MENSSAGE\":\"a\"b\"}");
  EXPECT_EQ(GetPairJSON(404, "x"), "{\"STATUS\":\"404\",\"MENSSAGE\":\"x\"}");
}

TEST(Guid, BracedFormAndOnlyLowerCaseHexRaises) {
  Guid g;
  StringToGUID("{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}", g);
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}");
  Guid before = g;
  // The text has 36 characters here and 37 in the next call, both below the 38 that a braced form
  // needs.
  StringToGUID("0123ABCD-4567-89EF-0A1B-2C3D4E5F6071", g);  // no braces: unchanged
  StringToGUID("{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071", g);
  EXPECT_EQ(g, before);
  EXPECT_THROW(StringToGUID("{0123abcd-4567-89EF-0A1B-2C3D4E5F6071}", g), ConversionError);
  EXPECT_EQ(g, before);
  // Only lower-case hexadecimal fails; other characters are accepted as the digit 0.
  StringToGUID("{0123ABCD-4567-89EF-0A1B-2C3D4E5F60GZ}", g);
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6000}");
  StringToGUID("{0123ABCD-4567-89EF-0A1B-2C3D4E5F60 +}", g);
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6000}");
}

// The names take each route through the lookup: the substring list, the table of final extensions
// and, for a name without a dot, the default.
TEST(FileHelpers, MimeTypesBySubstring) {
  EXPECT_EQ(GetMIMEType("page.html"), "text/html");
  EXPECT_EQ(GetMIMEType("data.json"), "application/javascript");
  EXPECT_EQ(GetMIMEType("logo.jpeg"), "image/jpeg");  // .JPEG lacks .JPG: extension table
  EXPECT_EQ(GetMIMEType("notes.txt"), "text/plain");
  EXPECT_EQ(GetMIMEType("noext"), "application/octet-stream");
}

TEST(FileHelpers, ExistenceSystemFoldersAndScripts) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_file_helpers";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is on disk before it is
  // looked for.
  std::ofstream(dir / "a.txt") << "x";
  // The trailing slash is required, as DWFileExists adds no separator.
  std::string base = dir.string() + "/";
  EXPECT_TRUE(DWFileExists("a.txt", base));
  EXPECT_FALSE(DWFileExists("b.txt", base));
  EXPECT_FALSE(DWFileExists(base + "a", ""));  // no "." at all
  EXPECT_TRUE(SystemProtectFiles("C:\\WINDOWS\\system32\\x.dll"));
  EXPECT_TRUE(SystemProtectFiles("c:\\winnt\\a"));
  EXPECT_FALSE(SystemProtectFiles("c:\\www\\index.html"));
  EXPECT_TRUE(Scripttags("app.js.map"));
  // Unlike the folder test, this one is case-sensitive.
  EXPECT_FALSE(Scripttags("APP.MAP"));
  // Failed EXPECT checks do not stop the test, so the folder is still removed after them.
  std::filesystem::remove_all(dir);
}

// Each setter lower-cases its text and drops at most one leading slash, so the double slash keeps
// its second.
TEST(UriOptions, LowerCaseAndOneLeadingSlash) {
  TRESTUriOptions o;
  o.SetBaseServer("Base");
  o.SetServerEvent("/DWSEV");
  o.SetEventName("//GetNumPed");
  EXPECT_EQ(o.BaseServer(), "base");
  EXPECT_EQ(o.ServerEvent(), "dwsev");
  EXPECT_EQ(o.EventName(), "/getnumped");
}

}  // namespace
}  // namespace velmora::formats
