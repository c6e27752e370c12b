// Decoding rules and the exact refusal texts shown to the user.
#include "support/json_decode.h"

#include "testkit/json_testkit.h"

#include <gtest/gtest.h>

#include "support/error.h"
#include "support/json_text.h"
#include "support/json_write.h"

namespace korvane {
namespace {

using testkit::refusal;
// Uses the app's own reader, so numbers arrive with the same kinds the decoders meet in real
// input.
json::Value parse(const std::string& text) { return testkit::parse_json(text); }

// Numbers are described as they were read, not as they were typed: `1e2` becomes `100.0`, and an
// integer too large for 64 bits becomes floating point. Strings are shown with their escapes put
// back.
TEST(JsonDecode, DescribesFoundValues) {
  struct Case {
    const char* json;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-12", "integer `-12`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e2", "floating point `100.0`"},
      {"1e3", "floating point `1000.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"0.1", "floating point `0.1`"},
      {"1e-7", "floating point `1e-7`"},
      {"1e300", "floating point `1e300`"},
      {"-2.5e-3", "floating point `-0.0025`"},
      {"\"x\"", "string \"x\""},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe(parse(c.json)), c.description) << c.json;
}

// The wording depends on how the reader stored the number. 9223372036854775808 still fits an
// unsigned integer, so it is an invalid value for i64, while -9223372036854775809 fits no 64-bit
// integer, is read as floating point and is an invalid type.
TEST(JsonDecode, SignedIntegerRules) {
  struct Case {
    const char* json;
    const char* outcome;
  } cases[] = {
      {"0", "0"},
      {"-1", "-1"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
      {"2.0", "invalid type: floating point `2.0`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"\"5\"", "invalid type: string \"5\", expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"false", "invalid type: boolean `false`, expected i64"},
  };
  for (const auto& c : cases) {
    // An accepted number and a refusal message share one text, so a single column covers both. Any
    // exception other than `DecodeError` escapes and fails the test.
    std::string outcome;
    try {
      outcome = std::to_string(json::read_integer_field(parse(c.json)));
    } catch (const json::DecodeError& e) {
      outcome = e.message;
    }
    EXPECT_EQ(outcome, c.outcome) << c.json;
  }
}

// A floating point number is refused even when it is whole, as `10.0` is. A negative integer has
// the right type but the wrong range, so it is an invalid value.
TEST(JsonDecode, UnsignedIntegerRules) {
  struct Case {
    const char* json;
    const char* outcome;
  } cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"30.5", "invalid type: floating point `30.5`, expected u64"},
      {"10.0", "invalid type: floating point `10.0`, expected u64"},
      {"\"3\"", "invalid type: string \"3\", expected u64"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      // The second argument is the type name that appears in the refusal, here `expected u64`.
      outcome = std::to_string(json::read_unsigned_field(parse(c.json), "u64"));
    } catch (const json::DecodeError& e) {
      outcome = e.message;
    }
    EXPECT_EQ(outcome, c.outcome) << c.json;
  }
}

// A kind is either a word or a map with that word as its single key and null as its value. Words
// must match exactly, so `Video` is unknown.
TEST(JsonDecode, KindForms) {
  // The result is the position in this list, so `audio` gives 1. The refusal text lists the words
  // in the same order.
  static constexpr const char* kWords[] = {"video", "audio", "caption", "adjustment"};
  struct Case {
    const char* json;
    const char* outcome;
  } cases[] = {
      {"\"audio\"", "1"},
      {"{\"video\":null}", "0"},
      {"\"Video\"", "unknown variant `Video`, expected one of `video`, `audio`, `caption`, `adjustment`"},
      {"{\"video\":1}", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"{\"audio\":null,\"video\":null}", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"{\"text\":null}", "unknown variant `text`, expected one of `video`, `audio`, `caption`, `adjustment`"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      // Zero keys and two keys get the same refusal. With one key the word must be known and its
      // value null: `{"video":1}` is refused for the 1.
      outcome = std::to_string(json::read_kind(parse(c.json), kWords));
    } catch (const json::DecodeError& e) {
      outcome = e.message;
    }
    EXPECT_EQ(outcome, c.outcome) << c.json;
  }
}

TEST(JsonDecode, OtherMemberReaders) {
  EXPECT_EQ(refusal([] { json::read_string(parse("null")); }), "invalid type: null, expected a string");
  EXPECT_EQ(refusal([] { json::read_bool(parse("1")); }), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(refusal([] { json::read_string_list(parse("{}")); }), "invalid type: map, expected a sequence");
  // A bad element is refused with the message for the element itself, without its position in the
  // list.
  EXPECT_EQ(refusal([] { json::read_string_list(parse("[\"a\",2]")); }),
            "invalid type: integer `2`, expected a string");
  // Only the optional readers take null, as no value. Another wrong type gets the same message as
  // from the required reader, as the string below shows.
  EXPECT_FALSE(json::read_optional_string(parse("null")).has_value());
  EXPECT_FALSE(json::read_optional_integer_field(parse("null")).has_value());
  EXPECT_EQ(refusal([] { json::read_optional_integer_field(parse("\"abc\"")); }),
            "invalid type: string \"abc\", expected i64");
}

TEST(JsonText, NestingLimitAndRepeatedMembers) {
  // Builds `depth` opening brackets and as many closing ones, so depth is the only thing that can
  // be wrong with the text.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse_text(nested(127)).ok());
  auto too_deep = json::parse_text(nested(128));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().kind, ErrorKind::Json);
  // Only this part of the detail is checked; the rest of the text is left open.
  EXPECT_NE(too_deep.error().detail.find("recursion limit exceeded"), std::string::npos);
  // Hostile depth is refused without touching the stack.
  EXPECT_FALSE(json::parse_text(nested(100000)).ok());
  // The braces are never closed, so this is not JSON at any depth. What counts is that the reader
  // returns a refusal.
  EXPECT_FALSE(json::parse_text(std::string(100000, '{')).ok());
  // Brackets inside strings do not count.
  EXPECT_TRUE(json::parse_text("[\"" + std::string(500, '[') + "\"]").ok());

  // A repeated member keeps its last value.
  EXPECT_EQ(parse(R"({"a":1,"a":2})")["a"], 2);
  EXPECT_FALSE(json::parse_text("{} x").ok());
}

// In the second check the literal is split after `\xff`, because C++ would otherwise read the
// following `b` as another hex digit.
TEST(JsonWrite, StringsAndFreeValues) {
  EXPECT_EQ(json::to_json_string("a\"b\\c/\x01\b\t\n\f\r\x1f é"), R"("a\"b\\c/\u0001\b\t\n\f\r\u001f é")");
  // Bytes that are not UTF-8 become U+FFFD so the output stays valid JSON.
  EXPECT_EQ(json::to_json_string("a\xff" "b"), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(json::dump(parse(R"({"z":1,"a":{"y":2.0,"b":[1e2,-0.5,null,true]},"m":"x"})")),
            R"({"a":{"b":[100.0,-0.5,null,true],"y":2.0},"m":"x","z":1})");
  // Both ends of i64 and the top of u64 keep every digit, which a detour through a double would
  // lose.
  EXPECT_EQ(json::dump(parse("[9223372036854775807,-9223372036854775808,18446744073709551615]")),
            "[9223372036854775807,-9223372036854775808,18446744073709551615]");
}

TEST(AppErrorText, Templates) {
  EXPECT_EQ(error_text(AppError::captions_canceled()), "Caption generation canceled.");
  EXPECT_EQ(error_text(AppError::project("Project has no sequence")), "Project error: Project has no sequence");
  // The system's error number is turned into its text, with the number repeated at the end.
  EXPECT_EQ(error_text(AppError::io(ENOENT)), "I/O failed: No such file or directory (os error 2)");
  // Braces in a detail are plain text: they must come out unchanged and not be filled in as a
  // placeholder.
  EXPECT_EQ(error_text(AppError::path_not_allowed("{} x")), "Path is not allowed: {} x");
  struct Case {
    AppError error;
    const char* text;
  } cases[] = {
      {AppError::database("database is locked"), "Project database failed: database is locked"},
      {AppError::json("bad"), "JSON failed: bad"},
      {AppError::unsupported_media("txt"), "Unsupported media file: txt"},
      {AppError::ffmpeg_unavailable("x"), "FFmpeg tool is unavailable: x"},
      {AppError::media_operation("x"), "Media operation failed: x"},
      {AppError::export_failed("x"), "Export failed: x"},
      {AppError::captions_failed("x"), "Caption generation failed: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.error), c.text);
}

}  // namespace
}  // namespace korvane
