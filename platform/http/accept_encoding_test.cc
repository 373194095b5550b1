#include "platform/http/accept_encoding.h"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

TEST(AcceptsGzip, ReadsCodingsWeightsCaseAndBlanks) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {
      // Listed codings.
      {"gzip", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"X-Gzip;q=0.1", true},
      {"deflate, gzip", true},
      {"gzip, deflate, br", true},
      {"deflate", false},
      {"br;q=1.0, deflate", false},
      {"identity", false},
      {"gzipped", false},
      {"gzip2", false},
      {"", false},
      {" , ,", false},
      // Blanks (spaces and tabs) around every token.
      {" gzip ; q=0.5", true},
      {"\tgzip\t;\tq = 0.5\t", true},
      {"deflate ,  gzip  ", true},
      {" gzip ; q=0 ", false},
      {"gzip ;Q=0", false},
      // q=0 in every spelling refuses; any weight above it allows.
      {"gzip;q=0", false},
      {"gzip;q=0.", false},
      {"gzip;q=0.0", false},
      {"gzip;q=0.00", false},
      {"gzip;q=0.000", false},
      {"gzip;q=0.001", true},
      {"gzip;q=1", true},
      {"gzip;q=1.000", true},
      // Other parameters before or after q are skipped.
      {"gzip;level=9;q=0", false},
      {"gzip;q=0;level=9", false},
      {"gzip;level=9", true},
      // A q we cannot read counts as a refusal.
      {"gzip;q=", false},
      {"gzip;q", false},
      {"gzip;q=0.0001", false},
      {"gzip;q=0.5000", false},
      {"gzip;q=1.5", false},
      {"gzip;q=1.001", false},
      {"gzip;q=2", false},
      {"gzip;q=-1", false},
      {"gzip;q=.5", false},
      {"gzip;q=high", false},
      {"gzip;q=0.5x", false},
      // "*" stands for gzip only when gzip is not listed.
      {"*", true},
      {" * ;q=0.3", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},
      {"x-gzip;q=0, *;q=1", false},
      {"*;q=0, gzip", true},
      {"identity, *;q=0", false},
      // A coding listed twice counts with its highest weight.
      {"gzip;q=0, gzip;q=0.5", true},
      {"gzip;q=0.5, gzip;q=0", true},
      {"gzip;q=0, x-gzip", true},
  };
  for (const Case& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << '"' << c.header << '"';
}

}  // namespace
}  // namespace velmora::http
