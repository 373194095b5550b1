// The refusals read from the raw header block, and the segment count the path bound uses.
#include "pipeline/request_guards.h"

#include <gtest/gtest.h>

#include "pipeline/url_grammar.h"

namespace velmora::pipeline {
namespace {

TEST(RequestGuards, RawHeaderFindsWhatTheHeaderListFinds) {
  const std::string block =
      "Host: a:1\r\nauthorization:  Basic x \r\nX-Empty:\r\nNoColon\r\n"
      "Authorization: second";
  EXPECT_EQ(RawHeader(block, "Authorization"), "Basic x");  // the first, trimmed
  EXPECT_EQ(RawHeader(block, "HOST"), "a:1");
  EXPECT_EQ(RawHeader(block, "X-Empty"), "");
  EXPECT_EQ(RawHeader(block, "NoColon"), "");
  EXPECT_FALSE(RawHeader(block, "Origin"));
  EXPECT_FALSE(RawHeader(block, "Hos"));  // a prefix of a name is not the name
  EXPECT_FALSE(RawHeader("", "Host"));
}

TEST(RequestGuards, CrossSiteByOriginAndFetchMetadata) {
  struct Case {
    const char* headers;
    bool tls;
    bool crossSite;
  } cases[] = {
      // Clients that are no browser send neither header.
      {"Host: loja:8082", false, false},
      {"", false, false},
      // The service's own origin, as browsers write it.
      {"Host: loja:8082\r\nOrigin: http://loja:8082", false, false},
      {"Host: LOJA:8082\r\nOrigin: http://loja:8082", false, false},
      {"Host: loja\r\nOrigin: http://loja", false, false},
      {"Host: loja:80\r\nOrigin: http://loja", false, false},  // the default port
      {"Host: loja\r\nOrigin: http://loja:80", false, false},
      {"Host: loja:443\r\nOrigin: https://loja", true, false},
      {"Host: [::1]:8082\r\nOrigin: http://[::1]:8082", false, false},
      {"Host: loja:8082\r\nOrigin: http://loja:8082\r\nSec-Fetch-Site: same-origin", false, false},
      {"Host: loja:8082\r\nSec-Fetch-Site: none", false, false},
      // Foreign origins.
      {"Host: loja:8082\r\nOrigin: http://evil.example", false, true},
      {"Host: loja:8082\r\nOrigin: null", false, true},
      {"Host: loja:8082\r\nOrigin: ", false, true},
      {"Host: loja:8082\r\nOrigin: http://loja:8083", false, true},   // another port
      {"Host: loja:8082\r\nOrigin: http://loja", false, true},        // port 80 is not 8082
      {"Host: loja:8082\r\nOrigin: https://loja:8082", false, true},  // another scheme
      {"Host: loja:8082\r\nOrigin: http://loja:8082", true, true},    // the service is https
      {"Host: loja:8082\r\nOrigin: http://loja:8082.evil.example", false, true},
      {"Host: loja:8082\r\nOrigin: http://evil.example/loja:8082", false, true},
      {"Host: loja:8082\r\nOrigin: http://user@loja:8082", false, true},
      {"Origin: http://loja:8082", false, true},  // no Host to match
      {"Host: [::1]:8082\r\nOrigin: http://[::1]:8083", false, true},
      // Fetch metadata alone, in any letter case, whatever the origin says.
      {"Host: loja:8082\r\nSec-Fetch-Site: cross-site", false, true},
      {"Host: loja:8082\r\nsec-fetch-site: Cross-Site", false, true},
      {"Host: loja:8082\r\nOrigin: http://loja:8082\r\nSec-Fetch-Site: cross-site", false, true},
      // Another origin of the same site (another port or name), and values no browser sends.
      {"Host: loja:8082\r\nSec-Fetch-Site: same-site", false, true},
      {"Host: loja:8082\r\nSec-Fetch-Site: ", false, true},
      // Either header twice: the first one must not speak for both.
      {"Host: loja:8082\r\nOrigin: http://loja:8082\r\nOrigin: http://evil.example", false, true},
      {"Host: loja:8082\r\nSec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site", false, true},
      {"Host: loja:8082\r\nSec-Fetch-Site: none\r\nsec-fetch-site: none", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrossSiteRequest(c.headers, c.tls), c.crossSite)
        << c.headers << (c.tls ? " (https)" : "");
  }
}

// The count must be the number of segments the URL grammar walks, so that the bound
// refuses exactly the paths that would make that many parameters.
TEST(RequestGuards, PathSegmentCountIsTheGrammarsOwn) {
  struct Case {
    const char* url;
    size_t segments;
  } cases[] = {{"", 0},        {"/", 0},     {"abc", 0},         {"/a", 1},
               {"/a/", 1},     {"/a/b", 2},  {"/a/b/", 2},       {"a/b", 3},
               {"//", 1},      {"/a//b", 3}, {"/a/b?x=/c/d", 2}, {"/?/a/b", 0},
               {"/a/b/c/d", 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(PathSegmentCount(c.url), c.segments) << c.url;
    // With the path count 1, segments past the second become the positional parameters.
    RequestState state;
    state.url = c.url;
    EnsureParams({}, state);
    size_t positional = 0;
    while (state.params->GetRecName(std::to_string(positional))) ++positional;
    EXPECT_EQ(positional, c.segments > 2 ? c.segments - 2 : 0) << c.url;
  }
}

}  // namespace
}  // namespace velmora::pipeline
