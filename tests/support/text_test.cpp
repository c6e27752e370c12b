// UTF-8 checks: where the first fault is found, whether it falls in the
// first bytes, inside a long ASCII run or at the very end.
#include "support/text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Utf8, FirstFaultTable) {
  struct Case {
    std::string text;
    bool valid;
    Utf8Fault fault;
  } cases[] = {
      {"", true, {}},
      {"abcdefgh", true, {}},
      {"abcdefg\xC3\xA9xyz0123456789", true, {}},
      {"\xF0\x9F\x98\x80 ok \xE2\x82\xAC", true, {}},
      {std::string("abcdefgh\0ij", 11), true, {}},
      {"\xFF" "abcdefgh", false, {0, 1, false}},
      {"abcdefgh\xFF", false, {8, 1, false}},
      {"abcdefghijklmno\xC3", false, {15, 1, true}},
      {"0123456789abcdef\xE2\x82", false, {16, 2, true}},
      {"0123456789abcdefXY\xED\xA0\x80", false, {18, 1, false}},
      {"0123456\xC3\xA9\x80" "abcdefgh", false, {9, 1, false}},
  };
  for (const auto& c : cases) {
    const auto fault = first_utf8_fault(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    ASSERT_EQ(fault.has_value(), !c.valid) << c.text;
    if (!fault) continue;
    EXPECT_EQ(fault->index, c.fault.index) << c.text;
    EXPECT_EQ(fault->valid_len, c.fault.valid_len) << c.text;
    EXPECT_EQ(fault->incomplete, c.fault.incomplete) << c.text;
  }
}

}  // namespace
}  // namespace korvane
