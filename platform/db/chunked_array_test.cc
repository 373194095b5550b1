// The chunked array behind dataset rows: every element where it was put, across the
// boundaries of the doubling chunks and of the fixed ones after them.
#include "platform/db/chunked_array.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::db {
namespace {

void ExpectCounting(const ChunkedArray<std::string>& a, size_t size, const std::string& tag) {
  ASSERT_EQ(a.size(), size) << tag;
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(a[i], std::to_string(i)) << tag << " at " << i;
}

TEST(ChunkedArray, ElementsStayWhereTheyWerePut) {
  // Around the ends of the chunks of 16, 32, 64 and 128, and of the first chunks of 256.
  for (size_t size : {0, 1, 15, 16, 17, 47, 48, 49, 239, 240, 241, 495, 496, 497, 1000}) {
    ChunkedArray<std::string> a;
    for (size_t i = 0; i < size; ++i) a.push_back(std::to_string(i));
    ExpectCounting(a, size, "appended " + std::to_string(size));
    ChunkedArray<std::string> copy = a;
    ExpectCounting(copy, size, "copied");
    ChunkedArray<std::string> moved = std::move(copy);
    ExpectCounting(moved, size, "moved");
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from array is empty and usable
    copy.push_back("0");
    ExpectCounting(copy, 1, "reused after the move");
  }
}

TEST(ChunkedArray, TruncateDropsTheTailAndAppendsReuseIt) {
  ChunkedArray<std::string> a;
  for (size_t i = 0; i < 300; ++i) a.push_back(std::to_string(i));
  a.Truncate(20);
  ExpectCounting(a, 20, "truncated");
  for (size_t i = 20; i < 260; ++i) a.push_back(std::to_string(i));
  ExpectCounting(a, 260, "appended again");
  a.clear();
  EXPECT_TRUE(a.empty());
  // What is dropped is released at once, not when its place is next written.
  auto held = std::make_shared<int>(1);
  ChunkedArray<std::shared_ptr<int>> owners;
  owners.push_back(nullptr);
  owners.push_back(held);
  owners.Truncate(1);
  EXPECT_EQ(held.use_count(), 1);
  a.push_back("0");
  ExpectCounting(a, 1, "after clear");
}

}  // namespace
}  // namespace velmora::db
