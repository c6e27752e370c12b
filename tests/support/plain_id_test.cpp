/*
 * Checks that `is_plain_id` refuses ids that could not stand as one path component: empty text,
 * dot names, separators, colons and control characters.
 */
#include "support/plain_id.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// The length 3 keeps the text after the NUL, and C2 85 is the control character U+0085.
TEST(PlainId, OnlySafeSingleComponents) {
  struct Case {
    std::string id;
    bool plain;
  } cases[] = {
      {"8f0c2a4e-1d2b-4c3d-9e8f-0a1b2c3d4e5f", true}, {"caption-1700000000000", true}, {"...", true},
      {"\xC3\xA9t\xC3\xA9", true},  // non-ASCII text is fine
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"a\\b", false}, {"c:", false},
      {std::string("a\0b", 3), false}, {"a\nb", false}, {"x\x7f", false}, {"x\xC2\x85", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_id(c.id), c.plain) << c.id;
}

}  // namespace
}  // namespace korvane
