#include "platform/text/code_page.h"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

TEST(CodePage, Win1252RoundTripAndMissingCharacters) {
  // "Preço €5 – ok" has Latin-1, a 0x80..0x9F character and plain ASCII.
  std::string utf8 =
      "Pre\xC3\xA7o \xE2\x82\xAC"
      "5 \xE2\x80\x93 ok";
  std::string cp = Utf8ToWin1252(utf8);
  EXPECT_EQ(cp,
            "Pre\xE7o \x80"
            "5 \x96 ok");
  EXPECT_EQ(Win1252ToUtf8(cp), utf8);
  // A character the code page lacks (Greek alpha, an emoji) becomes "?".
  EXPECT_EQ(Utf8ToWin1252("\xCE\xB1\xF0\x9F\x98\x80!"),
            "?"
            "?!");
}

TEST(CodePage, Win1252BytesBecomeOneToThreeUtf8Bytes) {
  struct Case {
    std::string bytes, utf8;
  } cases[] = {
      {"A", "A"},
      {"\x80", "\xE2\x82\xAC"},  // euro sign: three bytes
      {"\x83", "\xC6\x92"},      // f with hook: two bytes from the 0x80..0x9F block
      {"\x81", "\xC2\x81"},      // undefined: the C1 control of the same value
      {"\x9F", "\xC5\xB8"},
      {"\xA0", "\xC2\xA0"},
      {"\xE9", "\xC3\xA9"},
      {"\xFF", "\xC3\xBF"},
      {"a\x80\xE9\x81z", "a\xE2\x82\xAC\xC3\xA9\xC2\x81z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win1252ToUtf8(c.bytes), c.utf8) << c.bytes;
    ASSERT_EQ(Win1252ToUtf8Size(c.bytes), c.utf8.size()) << c.bytes;
    // Into room of the caller's: exactly the counted bytes, nothing past them.
    std::string room(c.utf8.size() + 1, '#');
    EXPECT_EQ(Win1252ToUtf8(c.bytes, room.data()), room.data() + c.utf8.size()) << c.bytes;
    EXPECT_EQ(room, c.utf8 + "#") << c.bytes;
  }
}

// Conversions whose output outgrows their input allocate it once, at its exact size: a
// reservation that is grown later holds up to twice the text while it moves.
TEST(CodePage, GrowingConversionsAllocateTheirExactSize) {
  const std::string high(1000, '\xE9');
  const std::string euros(1000, '\x80');
  const std::u16string wide(1000, u'\x20AC');
  const std::string results[] = {Win1252ToUtf8(high), Win1252ToUtf8(euros), AsciiToUtf8(high),
                                 ToValidUtf8(high), Utf16ToUtf8(wide)};
  for (const std::string& r : results) {
    ASSERT_GT(r.size(), high.size());
    EXPECT_EQ(r.capacity(), r.size());
  }
  std::u16string u16 = Utf8ToUtf16(Win1252ToUtf8(high));
  EXPECT_EQ(u16.capacity(), u16.size());
}

TEST(CodePage, AsciiReplacesInBothDirections) {
  EXPECT_EQ(Utf8ToAscii("a\xC3\xA7"
                        "b"),
            "a?b");
  EXPECT_EQ(AsciiToUtf8("a\xE7"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(CodePage, Utf16RoundTripAndLength) {
  std::string utf8 = "a\xC3\xA7\xF0\x9F\x98\x80";
  std::u16string u16 = Utf8ToUtf16(utf8);
  EXPECT_EQ(u16, (std::u16string{u'a', 0x00E7, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(u16), utf8);
  EXPECT_EQ(Utf16Length(utf8), 4u);
}

TEST(CodePage, MalformedUtf8NeverReadsPastTheEnd) {
  // Truncated sequences at the very end, stray continuation bytes and overlong forms.
  for (std::string bad :
       {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xC0\xAF", "a\xED\xA0\x80"}) {
    std::u16string u16 = Utf8ToUtf16(bad);
    ASSERT_FALSE(u16.empty()) << bad;
    EXPECT_EQ(u16.back(), 0xFFFD) << bad;
  }
}

TEST(CodePage, ToValidUtf8ReplacesOnlyMalformedSequences) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain", "plain"},
      {"Pre\xC3\xA7o \xE2\x82\xAC \xF0\x9F\x98\x80", "Pre\xC3\xA7o \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {fffd + "a", fffd + "a"},  // a real U+FFFD is kept
      {"a\xFF"
       "b",
       "a" + fffd + "b"},             // no lead byte
      {"ab\xC3", "ab" + fffd},        // cut short at the end
      {"\xC3(", fffd + "("},          // lead byte without its continuation
      {"\xC0\xAF", fffd},             // overlong
      {"\xED\xA0\x80z", fffd + "z"},  // encoded surrogate
      {"\xE7"
       "a\xC3\xA7",
       fffd + "a\xC3\xA7"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToValidUtf8(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velmora::text
