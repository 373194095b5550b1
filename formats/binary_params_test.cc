// The binary parameter stream and the property list stream.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "formats/dw_params.h"
#include "formats/property_persist.h"
#include "platform/error.h"
#include "platform/text/code_page.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;
using D = TObjectDirection;

// Builds nine parameters with one odIN, two odINOUT and six odOUT, so a direction filter has
// something to keep and something to drop. The tests also rely on the creation order: "texto" has
// to stay at index 0.
void Fill(TDWParams& list) {
  auto add = [&list](const char* name, D direction) -> TJSONParam& {
    TJSONParam& p = list.CreateParam(name);
    p.SetObjectDirection(direction);
    return p;
  };
  add("texto", D::odIN).SetAsString("Preço €1");
  add("inteiro", D::odOUT).SetAsInteger(-42);
  add("grande", D::odINOUT).SetAsLargeInt(1LL << 40);
  add("logico", D::odOUT).SetAsBoolean(true);
  add("real", D::odINOUT).SetAsFloat(12.34567);
  add("data", D::odOUT).SetAsDateTime(44778.5);
  add("palavra", D::odOUT).SetAsWord(65000);
  // The length 3 is given because the data starts with a zero byte; built from the pointer alone,
  // the string would be empty.
  MemoryStream blob(std::string("\0\1\2", 3));
  add("blob", D::odOUT).LoadFromStream(blob);
  TJSONParam& nullFloat = add("nulo", D::odOUT);
  // Only the type is set and no value, which makes this the case that checks that a null survives
  // the round trip.
  nullFloat.SetObjectValue(ovFloat);
}

TEST(BinaryParams, RoundTripRetagsAsTheSettersDo) {
  TDWParams list;
  Fill(list);
  MemoryStream stream;
  list.SaveToStream(stream, TDWParamExpType::tdwpxt_All);
  // Saving leaves the stream rewound, so the load below can follow without a SetPosition.
  EXPECT_EQ(stream.Position(), 0);
  TDWParamsHeader header;
  std::memcpy(&header, stream.Bytes().data(), sizeof header);
  // Copies: the packed fields cannot bind to references.
  uint32_t version = header.VersionNumber, count = header.ParamsCount;
  int64_t dataSize = header.DataSize;
  EXPECT_EQ(version, 6u);
  EXPECT_EQ(count, 9u);
  // DataSize counts what follows the 20-byte header, not the header itself.
  EXPECT_EQ(dataSize, stream.Size() - 20);

  TDWParams back;
  back.LoadFromStream(stream, TDWParamExpType::tdwpxt_All);
  ASSERT_EQ(back.Count(), 9u);
  // Names come back in upper case, while GetRecName below finds them by their lower-case spelling.
  EXPECT_EQ(back.GetRec(0)->ParamName(), "TEXTO");
  EXPECT_EQ(back.GetRec(0)->AsString(), "Preço €1");
  EXPECT_EQ(back.GetRec(0)->ObjectDirection(), D::odIN);
  EXPECT_EQ(back.GetRecName("inteiro")->AsInteger(), -42);
  EXPECT_EQ(back.GetRecName("grande")->AsLargeInt(), 1LL << 40);
  EXPECT_TRUE(back.GetRecName("logico")->AsBoolean());
  // A currency amount keeps four decimals, so 12.34567 comes back as 12.3457, although the type
  // tag is still ovFloat.
  EXPECT_EQ(back.GetRecName("real")->AsFloat(), 12.3457);  // through AsCurrency
  EXPECT_EQ(back.GetRecName("real")->ObjectValue(), ovFloat);
  EXPECT_DOUBLE_EQ(back.GetRecName("data")->AsDateTime(), 44778.5);
  EXPECT_EQ(back.GetRecName("palavra")->AsInteger(), 65000);
  // The word type is not kept: the value returns as a plain integer. 65000 is above 32767, so
  // reading it through a signed 16-bit type would show up as a negative number.
  EXPECT_EQ(back.GetRecName("palavra")->ObjectValue(), ovInteger);
  EXPECT_EQ(back.GetRecName("blob")->SaveToStream()->Bytes(), std::string("\0\1\2", 3));
  EXPECT_TRUE(back.GetRecName("nulo")->IsNull());
  EXPECT_EQ(stream.Position(), 0);
}

TEST(BinaryParams, FiltersByDirection) {
  TDWParams list;
  Fill(list);
  MemoryStream out;
  list.SaveToStream(out, TDWParamExpType::tdwpxt_OUT);
  TDWParams back;
  // No filter is passed here, so whatever is absent from `back` was left out by the writer.
  back.LoadFromStream(out);
  EXPECT_EQ(back.GetRecName("texto"), nullptr);  // odIN left out
  EXPECT_NE(back.GetRecName("inteiro"), nullptr);
  EXPECT_NE(back.GetRecName("grande"), nullptr);  // odINOUT kept

  // On reading, an odOUT parameter is dropped by the IN filter, unless its text was empty.
  TDWParams mixed;
  mixed.CreateParam("vazio").SetObjectDirection(D::odOUT);
  mixed.GetRec(0)->SetAsString("");
  mixed.CreateParam("cheio", "x").SetObjectDirection(D::odOUT);
  MemoryStream all;
  // Both parameters go into the stream, so the count below depends on the reader's filter alone.
  mixed.SaveToStream(all);
  TDWParams in;
  in.LoadFromStream(all, TDWParamExpType::tdwpxt_IN);
  ASSERT_EQ(in.Count(), 1u);
  EXPECT_EQ(in.GetRec(0)->ParamName(), "VAZIO");
}

// The record after a filtered one of the same name makes a parameter of its own; and
// a stream cut short leaves what was read, without the filtered parameters.
TEST(BinaryParams, FilteredRecordsLeaveEvenWhenTheStreamIsCutShort) {
  // "A" and "a" stay two separate records in the source although lookups ignore case. The first is
  // filtered out on reading and the second must not be merged into it.
  TDWParams source;
  source.CreateParam("A", "x").SetObjectDirection(D::odOUT);
  source.CreateParam("a", "y").SetObjectDirection(D::odIN);
  TJSONParam& b = source.CreateParam("B");
  b.SetObjectDirection(D::odIN);
  b.SetAsLargeInt(7);
  MemoryStream whole;
  source.SaveToStream(whole);

  TDWParams in;
  in.LoadFromStream(whole, TDWParamExpType::tdwpxt_IN);
  ASSERT_EQ(in.Count(), 2u);
  EXPECT_EQ(in.GetRec(0)->AsString(), "y");
  // The lookup by name must lead to the surviving parameter and not to the one that was dropped.
  EXPECT_EQ(in.GetRecName("a"), in.GetRec(0));
  EXPECT_EQ(in.GetRecName("b")->AsLargeInt(), 7);

  // B is the last record and its value takes the last eight bytes, so removing four leaves half a
  // number.
  std::string cut = whole.Bytes();
  cut.resize(cut.size() - 4);  // inside B's eight bytes
  int64_t size = static_cast<int64_t>(cut.size()) - 20;
  // DataSize fills bytes 12 to 19 of the header. It is rewritten to match the shorter stream;
  // otherwise the size check would reject the stream before any record was read.
  std::memcpy(cut.data() + 12, &size, 8);
  MemoryStream shorter(cut);
  TDWParams partial;
  EXPECT_THROW(partial.LoadFromStream(shorter, TDWParamExpType::tdwpxt_IN), StreamError);
  ASSERT_EQ(partial.Count(), 2u);  // the second A, and B as far as it was read
  EXPECT_EQ(partial.GetRec(0)->AsString(), "y");
  EXPECT_EQ(partial.GetRec(1)->ParamName(), "B");
  EXPECT_EQ(partial.GetRecName("a"), partial.GetRec(0));
}

// Four-byte integers are written through AsInteger's checked conversion.
TEST(BinaryParams, FourByteIntegersRaiseRatherThanWrap) {
  // The cases sit around the signed 32-bit limit: 2147483647 still fits and is read back, while
  // 3000000000 does not and must raise on writing.
  struct Case {
    void (*set)(TJSONParam&);
    std::optional<int32_t> read;  // nothing: ConversionError on writing
  } cases[] = {
      {[](TJSONParam& p) { p.SetAsLongWord(3000000000); }, {}},
      {[](TJSONParam& p) { p.SetAsLongWord(2147483647); }, 2147483647},
      {[](TJSONParam& p) { p.SetAsSmallInt(-5); }, -5},
      {[](TJSONParam& p) { p.SetAsWord(65535); }, 65535},
  };
  for (const Case& c : cases) {
    TDWParams list;
    TJSONParam& p = list.CreateParam("N");
    c.set(p);
    MemoryStream s;
    if (!c.read) {
      EXPECT_THROW(list.SaveToStream(s), ConversionError) << p.AsString();
      continue;
    }
    list.SaveToStream(s);
    TDWParams back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.GetRec(0)->AsInteger(), *c.read);
  }
}

// The stream's "A" matches the existing "a" regardless of case and replaces its value in place.
// "B" is not in the stream and stays, so loading merges into the list and does not clear it first.
TEST(BinaryParams, LoadingUpdatesExistingParameters) {
  TDWParams list;
  list.CreateParam("A", "new");
  MemoryStream s;
  list.SaveToStream(s);
  TDWParams target;
  target.CreateParam("a", "old");
  target.CreateParam("B", "kept");
  target.LoadFromStream(s);
  ASSERT_EQ(target.Count(), 2u);
  EXPECT_EQ(target.GetRec(0)->AsString(), "new");
}

TEST(BinaryParams, BrokenStreamsRaiseAndKeepWhatWasRead) {
  TDWParams list;
  Fill(list);
  MemoryStream good;
  list.SaveToStream(good);
  const std::string bytes = good.Bytes();

  // One byte too many makes the real size disagree with DataSize. That is noticed before the list
  // is touched, so MINE is still there afterwards.
  MemoryStream longer(bytes + "x");
  TDWParams untouched;
  untouched.CreateParam("MINE", "x");
  try {
    untouched.LoadFromStream(longer);
    FAIL();
  } catch (const StreamError& e) {
    EXPECT_STREQ(e.what(), "Invalid Stream...");
  }
  EXPECT_EQ(untouched.Count(), 1u);

  // Every truncation whose header still agrees, and every corrupted byte, fails cleanly.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::string shortened = bytes.substr(0, cut);
    // Below 20 bytes there is no whole header to patch. From 20 on, DataSize is adjusted so that
    // the load gets past the size check and into the records.
    if (cut >= 20) {
      int64_t size = static_cast<int64_t>(cut) - 20;
      std::memcpy(shortened.data() + 12, &size, 8);
    }
    MemoryStream s(shortened);
    TDWParams target;
    // Returning normally and raising an Error are both accepted; an exception of another type
    // escapes the catch and fails the test.
    try {
      target.LoadFromStream(s);
    } catch (const Error&) {
    }
  }
  // Starting at 20 leaves the header intact, so each corrupted byte lies in the record data.
  for (size_t at = 20; at < bytes.size(); ++at) {
    std::string corrupt = bytes;
    corrupt[at] = static_cast<char>(0xFF);
    MemoryStream s(corrupt);
    TDWParams target;
    try {
      target.LoadFromStream(s);
    } catch (const Error&) {
    }
  }
}

TEST(PropertyPersist, TaggedStringForms) {
  // The tag follows from the text's length and its cheapest encoding. "Preço do item" has 13
  // characters: 14 bytes as UTF-8 against 26 as UTF-16. The two CJK characters take 6 bytes as
  // UTF-8 against 4 as UTF-16.
  struct Case {
    std::string text;
    uint8_t tag;
  } cases[] = {{"", 0x12},
               {"abc", 0x06},
               {std::string(300, 'a'), 0x0C},
               {"Preço do item", 0x14},              // UTF-8 shorter than twice the characters
               {"\xE4\xB8\xAD\xE6\x96\x87", 0x12}};  // CJK: UTF-16 is shorter
  for (const Case& c : cases) {
    MemoryStream s;
    TPropertyPersist::WriteTaggedString(s, c.text);
    EXPECT_EQ(static_cast<uint8_t>(s.Bytes()[0]), c.tag) << c.text;
    s.SetPosition(0);
    EXPECT_EQ(TPropertyPersist::ReadTaggedString(s), c.text);
  }
  MemoryStream empty;
  TPropertyPersist::WriteTaggedString(empty, "");
  // The tag is followed by a four-byte length of zero and no text.
  EXPECT_EQ(empty.Bytes(), std::string("\x12\0\0\0\0", 5));

  // Bytes that are no UTF-8, under each byte-string tag, read as U+FFFD; written again, the
  // text reads back the same (found by the property list fuzz target).
  for (uint8_t tag : {uint8_t{0x06}, uint8_t{0x0C}, uint8_t{0x14}}) {
    // F4 followed by B1 would lie beyond U+10FFFF, so it is not valid UTF-8. The zero byte before
    // "z" checks that reading goes by the length and does not stop at a terminator.
    std::string bad("\xF4\xB1\x8A\x92\0z", 6);
    MemoryStream s;
    s.WritePod(tag);
    // Tag 0x06 has a one-byte length; the other two have a four-byte one.
    if (tag == 0x06) {
      s.WritePod(static_cast<uint8_t>(bad.size()));
    } else {
      s.WritePod(static_cast<uint32_t>(bad.size()));
    }
    s.Write(bad);
    s.SetPosition(0);
    std::string read = TPropertyPersist::ReadTaggedString(s);
    EXPECT_EQ(read, text::ToValidUtf8(bad)) << int{tag};
    MemoryStream again;
    TPropertyPersist::WriteTaggedString(again, read);
    again.SetPosition(0);
    EXPECT_EQ(TPropertyPersist::ReadTaggedString(again), read) << int{tag};
  }
}

TEST(PropertyPersist, QueryParameterRoundTripAndErrors) {
  using db::FieldType;
  // "nulo" gets a type but no value below, so its null state and its type must both survive.
  db::QueryParam values[] = {{"texto", FieldType::ftString}, {"n", FieldType::ftLargeint},
                             {"f", FieldType::ftFloat},      {"b", FieldType::ftBoolean},
                             {"d", FieldType::ftDateTime},   {"blob", FieldType::ftBlob},
                             {"nulo", FieldType::ftInteger}};
  values[0].Value = "Preço";
  values[1].Value = int64_t{1} << 50;
  values[2].Value = 0.1;
  values[3].Value = true;
  values[4].Value = Variant::DateTime(44778.25);
  values[5].Value = Variant::Bytes(std::string("\0\xFF", 2));
  for (const db::QueryParam& q : values) {
    MemoryStream s;
    TPropertyPersist::SaveToStream(q, s);
    s.SetPosition(0);
    db::QueryParam back;
    TPropertyPersist::LoadFromStream(back, s);
    EXPECT_EQ(back.Name, q.Name);
    EXPECT_EQ(back.DataType, q.DataType);
    EXPECT_EQ(back.IsNull(), q.IsNull()) << q.Name;
    EXPECT_EQ(back.AsString(), q.AsString()) << q.Name;
  }

  db::QueryParam target;
  // A property list opens with a byte 1, as the one built below does. This one begins directly
  // with a name.
  MemoryStream noStart(std::string("\x06\x04Name", 6));
  EXPECT_THROW(TPropertyPersist::LoadFromStream(target, noStart), StreamError);
  // The list is well formed from its start byte to its closing 0, so the unknown name is the only
  // reason left to raise.
  MemoryStream unknown;
  unknown.WritePod(uint8_t{1});
  TPropertyPersist::WriteTaggedString(unknown, "Color");
  TPropertyPersist::WriteTaggedString(unknown, "red");
  unknown.WritePod(uint8_t{0});
  unknown.SetPosition(0);
  try {
    TPropertyPersist::LoadFromStream(target, unknown);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Property Color does not exist");
  }
  // The name announces 0x40, that is 64 bytes, but only two follow.
  MemoryStream cut(std::string("\x01\x06\x40Na", 5));
  EXPECT_THROW(TPropertyPersist::LoadFromStream(target, cut), StreamError);
}

}  // namespace
}  // namespace velmora::formats
