// Free JSON values held as canonical text: the fast canonical form must equal
// what the general reader and writer make of the same text.
#include "support/free_json.h"

#include <gtest/gtest.h>

#include <random>

#include "support/json_text.h"
#include "support/json_write.h"

namespace korvane {
namespace {

// The reference for the canonical form: a full parse followed by the general writer. It takes the
// parsed value unchecked, so pass it only text known to be JSON.
std::string through_reader(std::string_view text) { return json::dump(json::parse_text(text).value()); }

// Each accepted row is compared with a written-out result and with the general reader, so a
// mistake shared by both paths still shows. Members sort by bytes, which puts `B` before `a` and é
// after every ASCII name. 18446744073709551615 is the largest unsigned 64-bit integer and keeps
// its digits; one more becomes the floating point 1.8446744073709552e19.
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
      // Compact text that is not canonical, or not JSON, though it looks it.
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a0":1,"a\"":2})", R"({"a\"":2,"a0":1})"},
      {R"(["\u0041","\u000a","\u001F","\u0000","\/"])", R"(["A","\n","\u001f","\u0000","/"])"},
      {"[1.50,1E2,1e2,-0,-0.0,100.0,0.1]", "[1.5,100.0,100.0,0,-0.0,100.0,0.1]"},
      {"[1234567890123456789,123456789012345678]", "[1234567890123456789,123456789012345678]"},
      {"[01]", nullptr},
      {"[1.]", nullptr},
      {"[.5]", nullptr},
      {"[-]", nullptr},
      {"[1e]", nullptr},
      {"[tru]", nullptr},
      {"\"abc", nullptr},
      {"\"a\x01\"", nullptr},
      {"\"\\x\"", nullptr},
      {"\"\\u00\"", nullptr},
      {"[1]]", nullptr},
      {"{\"a\"}", nullptr},
      {"{\"a\":1,}", nullptr},
      {"[\"\xC3\"]", nullptr},
  };
  for (const auto& c : cases) {
    const auto canonical = canonical_json_text(c.text);
    // Refused rows stop here, because `through_reader` has no value to write for them.
    if (!c.canonical) {
      EXPECT_FALSE(canonical.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(canonical.has_value()) << c.text;
    EXPECT_EQ(*canonical, c.canonical) << c.text;
    EXPECT_EQ(*canonical, through_reader(c.text)) << c.text;
  }
  // Up to 127 open levels are accepted and the 128th is refused, the same limit `json::parse_text`
  // has.
  EXPECT_TRUE(canonical_json_text(std::string(127, '[') + std::string(127, ']')).has_value());
  EXPECT_FALSE(canonical_json_text(std::string(128, '[') + std::string(128, ']')).has_value());
  // Objects count towards the limit as arrays do. One opening piece is five characters long, so
  // `substr(5)` removes exactly one level and leaves 127 to match the 127 closing braces.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_FALSE(canonical_json_text(objects + "1" + std::string(128, '}')).has_value());
  EXPECT_TRUE(canonical_json_text(objects.substr(5) + "1" + std::string(127, '}')).has_value());
}

// Random documents: the canonical form equals the general reader's, whatever
// the member order, repeats, numbers, escapes and spacing, and canonical text
// reads back as itself. Compact documents look canonical at a glance, so
// they try the shortcut taken for text that is canonical already.
TEST(FreeJson, CanonicalTextMatchesTheReaderOnRandomDocuments) {
  for (const bool compact : {false, true}) {
  // Fixed seeds give the same documents on every run, so a failure can be repeated.
  std::mt19937 random(compact ? 777 : 12345);
  const char* keys[] = {"a", "b", "speed", "Speed", "x", "\\u00e9", "k\\\"q", ""};
  // Some of these are canonical already, such as `0.5`, while others must be rewritten: `1E2` to
  // `100.0`, `2.50` to `2.5`.
  const char* scalars[] = {"0", "-0", "1", "-17", "2.0", "1e2", "0.1", "-3.25e-8", "9223372036854775808",
                           "true", "false", "null", "\"t\"", "\"\\t\\u0007x\"", "123456789.123456789",
                           "0.5", "1.0", "-0.0", "1E2", "2.50", "1e-7", "0.00008", "1.5e300", "\"\\u0008\"",
                           "\"\\u001F\"", "\"\\/\"", "\"\x7f\\u001f\"", "123456789012345678", "1234567890123456789"};
  // Picks 0 to 4 give a scalar, 5 and 6 an array, 7 to 9 an object. Below depth 4 only scalars are
  // made, so at most five containers nest and the depth limit is never reached.
  std::function<std::string(int)> make = [&](int depth) -> std::string {
    const int pick = static_cast<int>(random() % 10);
    if (depth > 4 || pick < 5) return scalars[random() % std::size(scalars)];
    std::string out;
    // Zero to four members, so empty arrays and objects occur too.
    const int count = static_cast<int>(random() % 5);
    if (pick < 7) {
      out = "[";
      for (int i = 0; i < count; ++i) out += (i ? "," : "") + make(depth + 1);
      return out + "]";
    }
    out = "{";
    for (int i = 0; i < count; ++i) {
      out += (i ? (compact ? "," : ", ") : (compact ? "" : " ")) + std::string("\"") +
             keys[random() % std::size(keys)] + (compact ? "\":" : "\": ") + make(depth + 1);
    }
    return out + "}";
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string doc = make(0);
    const auto canonical = canonical_json_text(doc);
    ASSERT_TRUE(canonical.has_value()) << doc;
    ASSERT_EQ(*canonical, through_reader(doc)) << doc;
    // Canonicalizing twice must change nothing, or equal values could end up with different texts.
    ASSERT_EQ(canonical_json_text(*canonical), *canonical) << doc;
    ASSERT_EQ(FreeJson::from_text(doc)->text(), *canonical) << doc;
  }
  }
}

// Plain decimals, canonical or not: whatever their digits, zeros and length,
// the canonical form is the general writer's text of the value read.
TEST(FreeJson, DecimalsTakeTheWritersForm) {
  std::mt19937 random(99);
  // With `zeros_likely` a digit is zero about 55% of the time: half by the coin toss, and a tenth
  // of the other half by chance. That gives many runs of zeros and trailing zeros.
  const auto digits = [&](size_t count, bool zeros_likely) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += static_cast<char>('0' + (zeros_likely && random() % 2 ? 0 : random() % 10));
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    // Two in three whole parts are `0`. The others start with 1 to 9, because JSON refuses a
    // leading zero, and have at most 18 digits.
    std::string whole = random() % 3 ? "0" : std::to_string(1 + random() % 9) + digits(random() % 18, false);
    // Up to 20 decimals are more than a double can hold, so the writer has to shorten many of
    // them.
    std::string text = (random() % 4 ? "" : "-") + whole + "." + digits(1 + random() % 20, random() % 2);
    // This and the next two lines replace the text in some rounds, and the last one that applies
    // wins.
    if (random() % 3 == 0) text = whole + "." + digits(random() % 3, true) + std::to_string(random() % 10);
    if (random() % 5 == 0) text = whole + ".0";
    // Gives values from 0.0000001 to 0.00009, the range where the writer changes form: 0.00008
    // stays a decimal, 1e-7 takes an exponent.
    if (random() % 7 == 0) text = "0.0000" + digits(random() % 3, true) + std::to_string(1 + random() % 9);
    const auto canonical = canonical_json_text(text);
    ASSERT_TRUE(canonical.has_value()) << text;
    ASSERT_EQ(*canonical, through_reader(text)) << text;
  }
}

TEST(FreeJson, ValuesAndComparison) {
  FreeJson properties = {{"speed", 2}, {"text", "Hi"}};
  EXPECT_EQ(properties.text(), R"({"speed":2,"text":"Hi"})");
  EXPECT_TRUE(properties.is_object());
  EXPECT_EQ(properties.value()["speed"], 2);
  // Comparison goes by value: the members stand in another order here and the two are still equal.
  EXPECT_EQ(properties, JsonValue::parse(R"({"text":"Hi","speed":2})"));
  EXPECT_TRUE(FreeJson().is_null());
  // Spacing and member order are already normalized when the value is built from text.
  EXPECT_EQ(FreeJson::from_text(" [1, {\"b\":1,\"a\":2}] ")->text(), R"([1,{"a":2,"b":1}])");
  EXPECT_FALSE(FreeJson::from_text("nope").has_value());
}

}  // namespace
}  // namespace korvane
