// Turns the recogniser's segments into timed words and groups them into
// captions of at most two short lines. Pure computation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "captions/records.h"
#include "captions/whisper_output.h"

namespace korvane::captions {

struct SegmentSpan {
  int64_t start_us = 0;
  int64_t end_us = 0;
  bool operator==(const SegmentSpan&) const = default;
};

// The segment's time on the timeline, cut to the caption range; none when
// the segment lies outside it.
std::optional<SegmentSpan> segment_span(const std::optional<WhisperOffsets>& offsets, int64_t range_start_us,
                                        int64_t range_length_us);
std::vector<CaptionWord> words_from_segment(const WhisperSegmentJson& segment, const SegmentSpan& span,
                                            int64_t range_start_us);
std::vector<Caption> group_segment_words(const std::vector<CaptionWord>& words);
Caption build_caption(const std::vector<CaptionWord>& group);

// Every segment's captions, in file order.
std::vector<Caption> captions_from_whisper(const WhisperJson& output, int64_t range_start_us,
                                           int64_t range_length_us);
// The reported language as given, or none when absent or blank.
std::optional<std::string> whisper_language(const WhisperJson& output);

}  // namespace korvane::captions
