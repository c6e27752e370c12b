/*
 * Turns the recogniser's output into captions of at most two lines, placed on the timeline. For
 * each segment, segment_span gives the time limits, words_from_segment joins tokens into timed
 * words, and group_segment_words splits those into groups that build_caption lays out. Recogniser
 * times are milliseconds from the range start and become timeline microseconds on the way.
 * count_lines and build_caption follow the same line rule and must change together, or a group
 * could need more lines than its caption has.
 */
#include "captions/grouping.h"

#include <algorithm>

#include "captions/time_math.h"
#include "captions/unicode.h"

namespace korvane::captions {

namespace {

// A caption line of several words stays below this many characters.
constexpr size_t kLineLimit = 35;

// With a range start of 10000000 us, 2000 ms becomes 12000000 us.
int64_t ms_to_timeline(int64_t range_start_us, int64_t ms) { return sat_add(range_start_us, sat_mul(ms, 1000)); }

bool is_skipped_token(std::string_view t) {
  return t.empty() || t.rfind("[_", 0) == 0 || t.rfind("<|", 0) == 0 || t == "[BLANK_AUDIO]" || t == "[NO_SPEECH]";
}

// The ranges are the printable ASCII characters other than space, letters and digits. Bytes of a
// non-ASCII character lie outside them, so such text is not taken for punctuation.
bool is_ascii_punctuation_only(std::string_view t) {
  for (unsigned char c : t) {
    const bool punct = (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    if (!punct) return false;
  }
  return !t.empty();
}

// Lays words out by the line rule; returns the number of lines.
size_t count_lines(const std::vector<CaptionWord>& words, const CaptionWord* extra) {
  size_t lines = 0, line_length = 0;
  auto place = [&](const CaptionWord& w) {
    const size_t n = char_count(w.text);
    // The 1 is the space between words: 20 characters and a word of 13 make 34 and fit, while a
    // word of 14 makes 35 and opens a new line. A single word over the limit still gets a line.
    if (lines > 0 && (line_length == 0 || line_length + 1 + n < kLineLimit)) {
      line_length += (line_length == 0 ? 0 : 1) + n;
    } else {
      ++lines;
      line_length = n;
    }
  };
  for (const CaptionWord& w : words) place(w);
  if (extra) place(*extra);
  return lines;
}

bool ends_sentence(const std::string& text) {
  return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

}  // namespace

std::optional<SegmentSpan> segment_span(const std::optional<WhisperOffsets>& offsets, int64_t range_start_us,
                                        int64_t range_length_us) {
  const int64_t range_end = sat_add(range_start_us, range_length_us);
  if (!offsets) {
    if (range_end <= range_start_us) return std::nullopt;
    return SegmentSpan{range_start_us, range_end};
  }
  const int64_t start = ms_to_timeline(range_start_us, std::max<int64_t>(offsets->from, 0));
  if (start >= range_end) return std::nullopt;
  int64_t end = ms_to_timeline(range_start_us, std::max<int64_t>(offsets->to, 0));
  // start is before range_end here, so the 1 us span given to an empty or backwards segment still
  // fits in the range.
  end = end <= start ? sat_add(start, 1) : std::min(end, range_end);
  return SegmentSpan{start, end};
}

std::vector<CaptionWord> words_from_segment(const WhisperSegmentJson& segment, const SegmentSpan& span,
                                            int64_t range_start_us) {
  std::vector<CaptionWord> words;
  std::optional<CaptionWord> open;
  for (const WhisperTokenJson& token : segment.tokens) {
    const std::string_view t = trim_space(token.text);
    if (is_skipped_token(t)) continue;
    const bool timed = token.offsets && token.offsets->from >= 0 && token.offsets->to > token.offsets->from;
    if (timed) {
      const int64_t token_start = ms_to_timeline(range_start_us, token.offsets->from);
      const int64_t token_end = ms_to_timeline(range_start_us, token.offsets->to);
      const int64_t word_start = std::clamp(token_start, span.start_us, span.end_us);
      const int64_t low = sat_add(token_start, 1);
      // A token from 4.9 s to 5.2 s in a span that ends at 5 s is cut at 5 s. The inner max keeps
      // the bounds in order, as std::clamp requires, when a token starts at or after the span end.
      const int64_t word_end = std::clamp(token_end, low, std::max(low, span.end_us));
      // A leading space marks a new word, so " cap" and "tion" become "caption". The test needs
      // token.text, because t is already trimmed.
      if (starts_with_space(token.text) || !open) {
        if (open) words.push_back(std::move(*open));
        open = CaptionWord{std::string(t), word_start, word_end, "token"};
      } else {
        open->text += t;
        open->end_us = std::max(open->end_us, word_end);
      }
    } else if (open && is_ascii_punctuation_only(t)) {
      // Untimed punctuation joins the open word without moving its end. Other untimed tokens, and
      // untimed punctuation before the first word, are dropped.
      open->text += t;
    }
  }
  if (open) words.push_back(std::move(*open));
  // Falls back to the segment's whole text as one word. This needs real offsets, or that word
  // would stretch over the entire range.
  if (words.empty() && segment.offsets) {
    const std::string_view text = trim_space(segment.text);
    if (!text.empty()) words.push_back(CaptionWord{std::string(text), span.start_us, span.end_us, "segment"});
  }
  return words;
}

std::vector<Caption> group_segment_words(const std::vector<CaptionWord>& words) {
  std::vector<Caption> captions;
  std::vector<CaptionWord> group;
  for (const CaptionWord& w : words) {
    // The word is tried out before it is added, so a group never needs a third line. A sentence
    // end closes the group even if there is room left.
    if (!group.empty() && (ends_sentence(group.back().text) || count_lines(group, &w) >= 3)) {
      captions.push_back(build_caption(group));
      group.clear();
    }
    group.push_back(w);
  }
  if (!group.empty()) captions.push_back(build_caption(group));
  return captions;
}

// The group must not be empty, since its first and last words give the caption its times.
Caption build_caption(const std::vector<CaptionWord>& group) {
  Caption caption;
  caption.start_us = std::max<int64_t>(group.front().start_us, 0);
  caption.duration_us = std::max<int64_t>(sat_sub(group.back().end_us, caption.start_us), 1);
  caption.words.reserve(group.size());
  for (const CaptionWord& w : group) {
    CaptionWord copy = w;
    copy.start_us = std::max(w.start_us, caption.start_us);
    copy.end_us = std::max(w.end_us, sat_add(w.start_us, 1));
    caption.words.push_back(std::move(copy));
  }
  std::string lines[2];
  size_t line_count = 0, line_length = 0;
  for (const CaptionWord& w : group) {
    const size_t n = char_count(w.text);
    std::string& current = lines[line_count == 0 ? 0 : line_count - 1];
    if (line_count == 2 || (line_count > 0 && (line_length == 0 || line_length + 1 + n < kLineLimit))) {
      // Once there are two lines, every further word joins the second.
      if (!current.empty()) current += ' ';
      current += w.text;
      line_length += (line_length == 0 ? 0 : 1) + n;
    } else {
      // Reached only with line_count 0 or 1, so the index stays within the two lines.
      ++line_count;
      lines[line_count - 1] = w.text;
      line_length = n;
    }
  }
  caption.text = line_count == 2 ? lines[0] + "\n" + lines[1] : lines[0];
  return caption;
}

std::vector<Caption> captions_from_whisper(const WhisperJson& output, int64_t range_start_us,
                                           int64_t range_length_us) {
  std::vector<Caption> captions;
  for (const WhisperSegmentJson& segment : output.transcription) {
    const auto span = segment_span(segment.offsets, range_start_us, range_length_us);
    if (!span) continue;
    // Each segment is grouped by itself, so no caption joins words from two segments.
    for (Caption& c : group_segment_words(words_from_segment(segment, *span, range_start_us))) {
      captions.push_back(std::move(c));
    }
  }
  return captions;
}

std::optional<std::string> whisper_language(const WhisperJson& output) {
  // Trimming serves only to detect a blank value; the language is returned as received.
  if (output.result && output.result->language && !trim_space(*output.result->language).empty()) {
    return output.result->language;
  }
  return std::nullopt;
}

}  // namespace korvane::captions
