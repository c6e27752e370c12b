// The reader of whisper-cli's JSON output: accepted forms and defaults, and
// the exact detail texts (with line and column) of broken files.
#include "captions/whisper_output.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace korvane::captions {
namespace {

// Folds both outcomes into one string, so a broken text that gets accepted shows up as "ok"
// against the expected detail instead of needing a separate check. Whatever was read into out is
// dropped.
std::string failure_of(std::string_view text) {
  WhisperJson out;
  std::string detail;
  if (read_whisper_json(text, out, detail)) return "ok";
  return detail;
}

// Counterpart of failure_of for texts that must be accepted. It uses EXPECT_TRUE because the fatal
// ASSERT macros need a void function, so after a refusal the detail is printed and the caller
// still gets out as the reader left it.
WhisperJson read_ok(std::string_view text) {
  WhisperJson out;
  std::string detail;
  EXPECT_TRUE(read_whisper_json(text, out, detail)) << detail;
  return out;
}

// Columns count the bytes taken on the current line and restart at 0 after a newline. In
// {"transcription":null} the colon is byte 17 and null ends at 21, so a scalar of the wrong type
// is reported at its end. A map in the same place is reported at 17, before its brace is taken.
// Number cases pin the typing: 9223372036854775808 is one above the i64 maximum and is still
// called an integer, while 18446744073709551616 no longer fits 64 unsigned bits and is called a
// floating point, as is -0.
TEST(WhisperOutput, BrokenFilesGiveTheReadersDetailText) {
  struct Case {
    std::string text;
    std::string detail;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {R"({"transcription":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"transcription":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"transcription":[1]})", "invalid type: integer `1`, expected struct WhisperSegmentJson at line 1 column 19"},
      {"{\n  \"transcription\": [\n    {\"text\": 5}\n  ]\n}",
       "invalid type: integer `5`, expected a string at line 3 column 14"},
      {R"({"transcription":[{"offsets":{"from":1}}]})", "missing field `to` at line 1 column 39"},
      {R"({"transcription":[{"offsets":{"from":0,"to":1.5}}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 47"},
      {R"({"transcription":[{"offsets":{"from":-0,"to":1}}]})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 39"},
      {R"({"transcription":[{"offsets":{"from":9223372036854775808,"to":0}}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 56"},
      {R"({"transcription":[{"offsets":{"from":1e999,"to":1}}]})", "number out of range at line 1 column 42"},
      {R"({"transcription":[{"offsets":{"from":1e-999,"to":1}}]})",
       "invalid type: floating point `0.0`, expected i64 at line 1 column 43"},
      {R"({"transcription":[{"offsets":{"from":-1.5E3,"to":1}}]})",
       "invalid type: floating point `-1500.0`, expected i64 at line 1 column 43"},
      {R"({"transcription":[{"offsets":{"from":18446744073709551616,"to":1}}]})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 57"},
      {R"({"transcription":[{"offsets":{"from":01,"to":1}}]})", "invalid number at line 1 column 39"},
      {R"({"transcription":[{"tokens":[{"text":"a","text":"b"}]}]})", "duplicate field `text` at line 1 column 47"},
      {R"({"transcription":[{"offsets":null,"offsets":null}]})", "duplicate field `offsets` at line 1 column 43"},
      {"[]", "invalid length 0, expected struct WhisperJson with 2 elements at line 1 column 2"},
      {R"({"transcription":[[]]})",
       "invalid length 1, expected struct WhisperSegmentJson with 3 elements at line 1 column 20"},
      {R"({"result":[]})", "invalid length 0, expected struct WhisperResult with 1 element at line 1 column 12"},
      {"[null,[],1]", "trailing characters at line 1 column 10"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"result":{"language":"en"},})", "trailing comma at line 1 column 29"},
      {R"({"model":[1,2}})", "expected `,` or `]` at line 1 column 14"},
      {R"({"result" 1})", "expected `:` at line 1 column 11"},
      {R"({"result")", "EOF while parsing an object at line 1 column 9"},
      {R"({"transcription":[)", "EOF while parsing a list at line 1 column 18"},
      {R"({"transcription":[{"text":"ab)", "EOF while parsing a string at line 1 column 29"},
      {R"({"result":tru})", "expected ident at line 1 column 14"},
      {R"({"result":})", "expected value at line 1 column 11"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"transcription":[{"text":"a\qb"}]})", "invalid escape at line 1 column 30"},
      {"{\"transcription\":[{\"text\":\"a\tb\"}]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 29"},
      {R"({"transcription":[{"text":"\udc00"}]})", "lone leading surrogate in hex escape at line 1 column 33"},
      {R"({"transcription":[{"text":"\ud800x"}]})", "unexpected end of hex escape at line 1 column 34"},
  };
  // EXPECT keeps the loop going after a mismatch, and the streamed text identifies the case that
  // failed, since the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.text), c.detail) << c.text;
}

// An object may leave out result, and null there gives the same empty optional, but an empty
// object gives a present WhisperResult with default fields. Structs may also be written as arrays
// in field order, where the first element, result, must be present: [null] is accepted and [] is
// refused in the table above.
TEST(WhisperOutput, DefaultsNullsAndSkippedKeys) {
  EXPECT_EQ(read_ok("{}"), WhisperJson{});
  EXPECT_EQ(read_ok(R"({"result":null})").result, std::nullopt);
  EXPECT_EQ(read_ok(R"({"result":{}})").result, WhisperResult{});
  EXPECT_EQ(read_ok("[null,[]]"), WhisperJson{});
  EXPECT_EQ(read_ok("[null]"), WhisperJson{});

  // One text mixes unknown keys at several depths with both struct forms. The skipped model value
  // holds nesting, a fraction with an exponent, escapes and -0, so skipping has to cope with the
  // full grammar, not just flat values. The third token and the second segment are written as
  // arrays.
  const WhisperJson out = read_ok(R"({
    "systeminfo": "x", "model": {"a": [1, 2.5e3, {"b": null}], "c": "\u00e9\"", "d": -0},
    "result": {"language": " en", "extra": true},
    "transcription": [
      {"text": " Hi", "tokens": [{"text": " Hel", "offsets": {"from": 0, "to": 100}, "id": 5, "p": 0.5,
                                   "timestamps": {"from": "00:00:00,000"}},
                                  {"text": "lo", "offsets": null}, ["\ud83d\ude00", {"from": -5, "to": 7}]]},
      ["seg", null]
    ]})");
  // The leading space survives, so the reader hands strings on untrimmed, and the unknown key
  // extra next to it is ignored.
  EXPECT_EQ(out.result->language, " en");
  // Fatal, because the lines below index into the vector.
  ASSERT_EQ(out.transcription.size(), 2u);
  EXPECT_EQ(out.transcription[0].text, " Hi");
  EXPECT_EQ(out.transcription[0].offsets, std::nullopt);
  ASSERT_EQ(out.transcription[0].tokens.size(), 3u);
  EXPECT_EQ(out.transcription[0].tokens[0], (WhisperTokenJson{" Hel", WhisperOffsets{0, 100}}));
  EXPECT_EQ(out.transcription[0].tokens[1], (WhisperTokenJson{"lo", std::nullopt}));
  // The surrogate pair d83d de00 joins into U+1F600, which is the four UTF-8 bytes F0 9F 98 80.
  // Negative offsets pass through unchanged.
  EXPECT_EQ(out.transcription[0].tokens[2], (WhisperTokenJson{"\xF0\x9F\x98\x80", WhisperOffsets{-5, 7}}));
  // A segment array may stop after offsets, and tokens is then empty. Stopping before offsets is
  // refused, as the [[]] case in the table shows.
  EXPECT_EQ(out.transcription[1], (WhisperSegmentJson{"seg", std::nullopt, {}}));
}

// whisper-cli 1.9.1's own output for the random-weight model of
// random_model.h on a 5-second tone.
TEST(WhisperOutput, ReadsTheRealToolsFile) {
  // The path is built from the source directory macro, so the test doesn't depend on the directory
  // it is run from.
  const std::string text =
      testkit::read_file(std::string(KORVANE_SOURCE_DIR) + "/tests/captions/fixtures/whisper-random-model.json");
  const WhisperJson out = read_ok(text);
  EXPECT_EQ(out.result->language, "en");
  ASSERT_EQ(out.transcription.size(), 1u);
  const WhisperSegmentJson& segment = out.transcription[0];
  EXPECT_EQ(segment.text, " de ka vo");
  // The end time of 28000 ms lies far past the 5-second tone. The reader reports what the tool
  // wrote and doesn't clamp it to the audio, so code using these offsets can't assume they fit.
  EXPECT_EQ(segment.offsets, (WhisperOffsets{0, 28000}));
  ASSERT_EQ(segment.tokens.size(), 5u);
  // Marker tokens such as [_BEG_] and [_TT_1400] come through like ordinary text tokens, although
  // the segment's own text leaves them out. Filtering them is left to the reader's callers.
  EXPECT_EQ(segment.tokens[0], (WhisperTokenJson{"[_BEG_]", WhisperOffsets{0, 0}}));
  EXPECT_EQ(segment.tokens[1], (WhisperTokenJson{" de", WhisperOffsets{0, 4990}}));
  EXPECT_EQ(segment.tokens[4], (WhisperTokenJson{"[_TT_1400]", WhisperOffsets{28000, 28000}}));
}

}  // namespace
}  // namespace korvane::captions
