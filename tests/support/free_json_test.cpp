// Free JSON values held as canonical text: the fast canonical form must equal
// what the general reader and writer make of the same text.
#include "support/free_json.h"

#include <gtest/gtest.h>

#include <random>

#include "support/json_text.h"
#include "support/json_write.h"

namespace korvane {
namespace {

std::string through_reader(std::string_view text) { return json::dump(json::parse_text(text).value()); }

TEST(FreeJson, CanonicalTextTable) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not JSON
  } cases[] = {
      {R"( { "z" : 1, "a" : { "y" : 2.0, "b" : [ 1e2, -0.5, null, true ] }, "m" : "x" } )",
       R"({"a":{"b":[100.0,-0.5,null,true],"y":2.0},"m":"x","z":1})"},
      {R"({"a":1,"a":2,"b":{"c":3,"c":[4]}})", R"({"a":2,"b":{"c":[4]}})"},  // the last of a name counts
      {"[9223372036854775807,-9223372036854775808,18446744073709551615]",
       "[9223372036854775807,-9223372036854775808,18446744073709551615]"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"[0.00008,1e-7,123456789012345678901234567890.5,5e-324]",
       "[0.00008,1e-7,1.2345678901234568e29,5e-324]"},
      {R"("\u00e9\ud83d\ude00\n\u0001\/")", "\"\xC3\xA9\xF0\x9F\x98\x80\\n\\u0001/\""},
      {R"({"b":1,"a":1,"B":1,"é":1,"":1})", "{\"\":1,\"B\":1,\"a\":1,\"b\":1,\"\xC3\xA9\":1}"},
      {"null", "null"},
      {"", nullptr},
      {"{", nullptr},
      {"[1,]", nullptr},
      {"{} x", nullptr},
      {"\"\xff\"", nullptr},
      {"[1e400]", nullptr},
  };
  for (const auto& c : cases) {
    const auto canonical = canonical_json_text(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(canonical.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(canonical.has_value()) << c.text;
    EXPECT_EQ(*canonical, c.canonical) << c.text;
    EXPECT_EQ(*canonical, through_reader(c.text)) << c.text;
  }
  EXPECT_TRUE(canonical_json_text(std::string(127, '[') + std::string(127, ']')).has_value());
  EXPECT_FALSE(canonical_json_text(std::string(128, '[') + std::string(128, ']')).has_value());
}

// Random documents: the canonical form equals the general reader's, whatever
// the member order, repeats, numbers and escapes.
TEST(FreeJson, CanonicalTextMatchesTheReaderOnRandomDocuments) {
  std::mt19937 random(12345);
  const char* keys[] = {"a", "b", "speed", "Speed", "x", "\\u00e9", "k\\\"q", ""};
  const char* scalars[] = {"0", "-0", "1", "-17", "2.0", "1e2", "0.1", "-3.25e-8", "9223372036854775808",
                           "true", "false", "null", "\"t\"", "\"\\t\\u0007x\"", "123456789.123456789"};
  std::function<std::string(int)> make = [&](int depth) -> std::string {
    const int pick = static_cast<int>(random() % 10);
    if (depth > 4 || pick < 5) return scalars[random() % std::size(scalars)];
    std::string out;
    const int count = static_cast<int>(random() % 5);
    if (pick < 7) {
      out = "[";
      for (int i = 0; i < count; ++i) out += (i ? "," : "") + make(depth + 1);
      return out + "]";
    }
    out = "{";
    for (int i = 0; i < count; ++i) {
      out += (i ? ", " : " ") + std::string("\"") + keys[random() % std::size(keys)] + "\": " + make(depth + 1);
    }
    return out + "}";
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string doc = make(0);
    const auto canonical = canonical_json_text(doc);
    ASSERT_TRUE(canonical.has_value()) << doc;
    ASSERT_EQ(*canonical, through_reader(doc)) << doc;
  }
}

TEST(FreeJson, ValuesAndComparison) {
  FreeJson properties = {{"speed", 2}, {"text", "Hi"}};
  EXPECT_EQ(properties.text(), R"({"speed":2,"text":"Hi"})");
  EXPECT_TRUE(properties.is_object());
  EXPECT_EQ(properties.value()["speed"], 2);
  EXPECT_EQ(properties, JsonValue::parse(R"({"text":"Hi","speed":2})"));
  EXPECT_TRUE(FreeJson().is_null());
  EXPECT_EQ(FreeJson::from_text(" [1, {\"b\":1,\"a\":2}] ")->text(), R"([1,{"a":2,"b":1}])");
  EXPECT_FALSE(FreeJson::from_text("nope").has_value());
}

}  // namespace
}  // namespace korvane
