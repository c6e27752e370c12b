// Words from the recogniser's tokens and their grouping into captions.
#include "captions/grouping.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace korvane::captions {
namespace {

// A token with times in milliseconds from the start of the captioned range; the results are
// timeline microseconds, so 100 with a range start of 1000000 becomes 1100000.
WhisperTokenJson timed(std::string text, int64_t from, int64_t to) {
  return WhisperTokenJson{std::move(text), WhisperOffsets{from, to}};
}
// A token without times, which can add punctuation to an open word but cannot place a word of its
// own.
WhisperTokenJson untimed(std::string text) { return WhisperTokenJson{std::move(text), std::nullopt}; }

// Gives the words back-to-back spans of 100 microseconds, so the grouping has no gaps to react to
// and its result rests on the texts.
std::vector<CaptionWord> words_of(const std::vector<std::string>& texts) {
  std::vector<CaptionWord> words;
  int64_t t = 0;
  for (const std::string& text : texts) {
    words.push_back(CaptionWord{text, t, t + 100, "token"});
    t += 100;
  }
  return words;
}

std::vector<std::string> texts_of(const std::vector<Caption>& captions) {
  std::vector<std::string> out;
  for (const Caption& c : captions) out.push_back(c.text);
  return out;
}

TEST(CaptionGrouping, WorkedExample) {
  WhisperJson output;
  output.result = WhisperResult{"en"};
  output.transcription.push_back(WhisperSegmentJson{
      " Hello, world.",
      WhisperOffsets{0, 1000},
      {timed(" Hel", 0, 100), timed("lo", 100, 300), untimed(","), timed(" world", 300, 600), timed(".", 600, 650)}});
  // With the range start 1000000, "Hello," joins tokens from 0 to 300 ms and becomes 1000000 to
  // 1300000, the untimed comma adding no time. "world." ends at 650 ms, so the caption lasts
  // 1650000 - 1000000 = 650000.
  const auto captions = captions_from_whisper(output, 1000000, 10000000);
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions[0], (Caption{1000000, 650000, "Hello, world.",
                                  {CaptionWord{"Hello,", 1000000, 1300000, "token"},
                                   CaptionWord{"world.", 1300000, 1650000, "token"}}}));
  EXPECT_EQ(whisper_language(output), "en");
}

TEST(CaptionGrouping, SegmentSpansAreClampedToTheRange) {
  const int64_t start = 5000000, length = 4000000;
  struct Case {
    std::optional<WhisperOffsets> offsets;
    std::optional<SegmentSpan> span;
  } cases[] = {
      {WhisperOffsets{3500, 5000}, SegmentSpan{8500000, 9000000}},
      {WhisperOffsets{4500, 6000}, std::nullopt},
      {WhisperOffsets{4000, 6000}, std::nullopt},  // starts at the range end
      {WhisperOffsets{1000, 500}, SegmentSpan{6000000, 6000001}},
      {WhisperOffsets{-200, 300}, SegmentSpan{5000000, 5300000}},
      {std::nullopt, SegmentSpan{5000000, 9000000}},
  };
  // The range ends at 9000000. Offsets 3500 to 5000 give 8500000 to 10000000, cut to 9000000; a
  // start at or past the end gives no span. An end before the start becomes start + 1, and missing
  // offsets mean the whole range.
  for (const Case& c : cases) EXPECT_EQ(segment_span(c.offsets, start, length), c.span);
  // An empty range has no room for even the default span.
  EXPECT_EQ(segment_span(std::nullopt, 0, 0), std::nullopt);
}

TEST(CaptionGrouping, WordsFromTokens) {
  const SegmentSpan span{1000000, 2000000};
  struct Case {
    const char* what;
    std::vector<WhisperTokenJson> tokens;
    std::vector<CaptionWord> words;
  } cases[] = {
      {"special tokens are skipped",
       {timed(" [BLANK_AUDIO] ", 0, 100), timed("[NO_SPEECH]", 0, 100), timed("[_BEG_]", 0, 10),
        timed("<|endoftext|>", 0, 10), timed(" ", 0, 10), timed(" [BLANK", 0, 100)},
       {CaptionWord{"[BLANK", 1000000, 1100000, "token"}}},
      {"first token opens a word without a blank; later ones join it and only move its end later",
       {timed("Hel", 100, 200), timed("lo", 150, 180), timed(" there", 200, 400)},
       {CaptionWord{"Hello", 1100000, 1200000, "token"}, CaptionWord{"there", 1200000, 1400000, "token"}}},
      {"untimed letters and leading punctuation drop; untimed punctuation closes a word",
       {untimed("!"), untimed(" um"), timed(" Really", 0, 200), untimed("?"), timed("why", 200, 100)},
       {CaptionWord{"Really?", 1000000, 1200000, "token"}}},
      {"token times are clamped into the segment",
       {timed(" early", 0, 50), timed(" late", 1500, 2500), timed(" past", 3000, 3100)},
       // ends stay within [token start + 1, max(token start + 1, segment end)]
       {CaptionWord{"early", 1000000, 1050000, "token"}, CaptionWord{"late", 2000000, 2500001, "token"},
        CaptionWord{"past", 2000000, 4000001, "token"}}},
  };
  // " late" shows the end rule: it starts at 1000000 + 1500000 = 2500000, stored as 2000000, yet
  // its end is held to 2500001, from the start before clamping. "lo" ends at 1180000, earlier than
  // "Hel" at 1200000, so the word's end stays. "why", whose end lies before its start, gives no
  // word.
  for (const Case& c : cases) {
    WhisperSegmentJson segment{"", WhisperOffsets{0, 1000}, c.tokens};
    EXPECT_EQ(words_from_segment(segment, span, 1000000), c.words) << c.what;
  }
}

TEST(CaptionGrouping, SegmentTextStandsInWhenNoTokenGivesAWord) {
  const SegmentSpan span{1000000, 2000000};
  // The marker token yields no word, so the trimmed segment text becomes one word over the full
  // span, marked "segment".
  WhisperSegmentJson with_offsets{" Hi ", WhisperOffsets{0, 1000}, {timed("[_BEG_]", 0, 0)}};
  EXPECT_EQ(words_from_segment(with_offsets, span, 1000000),
            (std::vector<CaptionWord>{{"Hi", 1000000, 2000000, "segment"}}));
  // Without offsets the text is not used, although a span is passed in.
  WhisperSegmentJson without_offsets{" Hi ", std::nullopt, {}};
  EXPECT_TRUE(words_from_segment(without_offsets, span, 1000000).empty());
}

TEST(CaptionGrouping, LinesAndSentences) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::vector<std::string> captions;
  } cases[] = {
      {"twelve five-letter words: two lines of five, then the rest",
       {"aaaaa", "bbbbb", "ccccc", "ddddd", "eeeee", "fffff", "ggggg", "hhhhh", "iiiii", "jjjjj", "kkkkk", "lllll"},
       {"aaaaa bbbbb ccccc ddddd eeeee\nfffff ggggg hhhhh iiiii jjjjj", "kkkkk lllll"}},
      {"a long word stands on its own line",
       {std::string(40, 'x'), "next"},
       {std::string(40, 'x') + "\nnext"}},
      {"sentence ends close the caption",
       {"One.", "Two!", "Three?", "Four"},
       {"One.", "Two!", "Three?", "Four"}},
      {"a closing quote after the period does not",
       {"said.\"", "Then"},
       {"said.\" Then"}},
      {"lengths count characters, not bytes",
       {"ååååå", "ååååå", "ååååå", "ååååå", "ååååå", "ååååå", "ååååå", "ååååå", "ååååå", "ååååå", "ååååå"},
       {"ååååå ååååå ååååå ååååå ååååå\nååååå ååååå ååååå ååååå ååååå", "ååååå"}},
  };
  // Five five-letter words with blanks take 29 characters and fit a line; a sixth would make 35.
  // Two such lines fill a caption. The å words take two bytes a letter, 54 bytes a line, and still
  // break at the same place.
  for (const Case& c : cases) EXPECT_EQ(texts_of(group_segment_words(words_of(c.words))), c.captions) << c.what;
}

TEST(CaptionGrouping, BuildCaptionTimes) {
  // The last word in list order decides the length; words never start before the caption.
  const Caption c = build_caption({CaptionWord{"a", -50, 400, "token"}, CaptionWord{"b", 300, 200, "token"}});
  EXPECT_EQ(c.start_us, 0);
  // 200 is the last word's end as given, less the start 0; neither its corrected end 301 nor the
  // later end 400 of the first word counts.
  EXPECT_EQ(c.duration_us, 200);
  EXPECT_EQ(c.words[0], (CaptionWord{"a", 0, 400, "token"}));
  EXPECT_EQ(c.words[1], (CaptionWord{"b", 300, 301, "token"}));
  const Caption backwards = build_caption({CaptionWord{"late", 900, 950, "token"}, CaptionWord{"x", 100, 120, "token"}});
  // The caption starts with its first word, at 900, so 120 - 900 is negative and is raised to 1.
  // Taking the earliest start instead would give 20.
  EXPECT_EQ(backwards.duration_us, 1);
}

TEST(CaptionGrouping, UntimedPunctuationClosesTheCaption) {
  WhisperJson output;
  output.transcription.push_back(WhisperSegmentJson{
      "", WhisperOffsets{0, 1000}, {timed(" Really", 0, 200), untimed("?"), timed(" Next", 200, 400)}});
  EXPECT_EQ(texts_of(captions_from_whisper(output, 0, 10000000)), (std::vector<std::string>{"Really?", "Next"}));
}

TEST(CaptionGrouping, SegmentsStayApartAndInOrder) {
  WhisperJson output;
  output.transcription = {
      WhisperSegmentJson{"", WhisperOffsets{2000, 3000}, {timed(" later", 2000, 2500)}},
      WhisperSegmentJson{"", WhisperOffsets{0, 1000}, {timed(" first", 0, 500)}},
      WhisperSegmentJson{"", WhisperOffsets{0, 1000}, {timed(" same", 0, 500)}},
  };
  // Segments keep the order of the output, not of time, and two with equal spans are not merged.
  EXPECT_EQ(texts_of(captions_from_whisper(output, 0, 10000000)), (std::vector<std::string>{"later", "first", "same"}));
  output.transcription.clear();
  output.result = WhisperResult{"  "};
  EXPECT_TRUE(captions_from_whisper(output, 0, 10000000).empty());
  // A blank language counts as none; one with letters comes back untrimmed, as " en" below.
  EXPECT_EQ(whisper_language(output), std::nullopt);
  output.result = WhisperResult{" en"};
  EXPECT_EQ(whisper_language(output), " en");
}

}  // namespace
}  // namespace korvane::captions
