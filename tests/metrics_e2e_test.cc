// The service's metrics as a scrape shows them after known requests through a real service
// on the demo shop: which series each request moves, that the label set holds names the
// service knows and never a raw URL, and that Prometheus's own checker accepts the text.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/metrics/metrics.h"
#include "platform/metrics/service_metrics.h"
#include "tests/pooler_client.h"
#include "tests/shop_fixture.h"

namespace velmora::testing {
namespace {

// The samples of one scrape by their full head (name and labels).
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.rfind(' ');
    out[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return out;
}

double Delta(const std::map<std::string, double>& before,
             const std::map<std::string, double>& after, const std::string& head) {
  auto value = [&](const std::map<std::string, double>& m) {
    auto it = m.find(head);
    return it == m.end() ? 0.0 : it->second;
  };
  return value(after) - value(before);
}

// The sum of the velmora_requests_total series of one event.
double EventTotal(const std::map<std::string, double>& samples, const std::string& event) {
  double sum = 0;
  const std::string prefix = "velmora_requests_total{event=\"" + event + "\",";
  for (const auto& [head, value] : samples) {
    if (head.rfind(prefix, 0) == 0) sum += value;
  }
  return sum;
}

class MetricsTest : public ShopTest {};

// Catches: a request counted under the wrong event, method or status class, or not at all;
// an unknown path given a label of its own (a raw URL as label); durations and bytes left
// uncounted; an in-flight gauge never brought back down.
TEST_F(MetricsTest, KnownRequestsMoveTheirSeries) {
  const auto before = Samples(metrics::MetricsText());
  uint64_t bytesIn = 0, bytesOut = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string request =
        shop().Request("GetNumPed", {{"numpedtab", "77"}, {"codfunc", "1"}});
    RawResponse reply = Fetch(shop().Port(), request);
    ASSERT_EQ(reply.status, 200) << reply.body;
    bytesIn += request.size() - request.find("\r\n\r\n") - 4;
    bytesOut += reply.body.size();
  }
  PoolerRequest command("ExecuteCommandJSON");
  command.Text("SQL", "SELECT 1 AS um").Flag("Execute", false);
  const std::string commandBytes = command.Build();
  bytesIn += commandBytes.size() - commandBytes.find("\r\n\r\n") - 4;
  PoolerReply pooled = Send(shop().Port(), command);
  ASSERT_FALSE(pooled.Error()) << pooled.Message();
  bytesOut += pooled.raw.body.size();
  RawResponse unknownPath =
      Fetch(shop().Port(), BuildRequest("GET", "/no/such/Zq7path?x=1", BasicHeader()));
  bytesOut += unknownPath.body.size();
  RawResponse unknownEvent = shop().Call("NoSuchEventZq7", {{"a", "1"}});
  bytesOut += unknownEvent.body.size();
  bytesIn += 5;  // "a=1\r\n"
  const std::string text = metrics::MetricsText();
  const auto after = Samples(text);

  struct Case {
    std::string head;
    double delta;
  } cases[] = {
      {"velmora_requests_total{event=\"GetNumPed\",method=\"post\",status=\"2xx\"}", 3},
      {"velmora_request_duration_seconds_count{event=\"GetNumPed\"}", 3},
      {"velmora_request_duration_seconds_bucket{event=\"GetNumPed\",le=\"+Inf\"}", 3},
      {"velmora_requests_total{event=\"EXECUTECOMMANDJSON\",method=\"post\",status=\"2xx\"}", 1},
      {"velmora_requests_in_flight", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Delta(before, after, c.head), c.delta) << c.head;
  EXPECT_EQ(after.at("velmora_requests_in_flight"), 0);
  EXPECT_EQ(EventTotal(after, "other") - EventTotal(before, "other"), 2);
  EXPECT_EQ(text.find("Zq7"), std::string::npos) << "a name from the URL became a label";
  EXPECT_EQ(Delta(before, after, "velmora_request_bytes_total"), static_cast<double>(bytesIn));
  EXPECT_EQ(Delta(before, after, "velmora_response_bytes_total"), static_cast<double>(bytesOut));
}

// Catches: a scrape that Prometheus would reject or flag (a missing TYPE, a counter without
// _total, a histogram without +Inf, a bad escape, a duplicate series).
TEST_F(MetricsTest, PromtoolAcceptsTheScrape) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(shop().Call("GetNumPed", {{"numpedtab", "77"}, {"codfunc", "1"}}).status, 200);
  }
  Fetch(shop().Port(), BuildRequest("GET", "/no/such/file.txt", BasicHeader()));
  metrics::SetBuildVersion("1.2.3 \"test\"");
  const std::string text = metrics::MetricsText();
  char path[] = "/tmp/velmora_scrape_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) said.append(buf, n);
  const int status = pclose(pipe);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said << "\n" << text;
  EXPECT_EQ(said, "") << text;
}

}  // namespace
}  // namespace velmora::testing
