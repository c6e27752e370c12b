// One run of the speech recogniser whisper-cli over the job's mixed audio:
// its command line, progress from its output lines, cancellation, and the
// reading of its JSON output into captions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/records.h"
#include "host/app_handle.h"
#include "support/error.h"

namespace korvane::captions {

struct WhisperRun {
  AppHandle* app = nullptr;
  std::string job_id;
  std::string model_id;
  std::filesystem::path model_path;
  std::filesystem::path wav_path;
  std::filesystem::path output_base;  // without extension; the tool writes <base>.json
  int64_t range_start_us = 0;
  int64_t range_length_us = 0;
  std::optional<std::string> language_code;
  std::optional<std::string> prompt;
  CancelFlag cancel;
};

struct Transcription {
  std::vector<Caption> captions;
  std::optional<std::string> language;
};

// Processors available to this process, at most 6; 4 when unknown.
int whisper_thread_count();
std::vector<std::string> whisper_arguments(const WhisperRun& run, int threads);
// The whole number standing right before the first "%" (blanks between
// allowed), or none.
std::optional<int64_t> parse_progress_percent(std::string_view line);
// The first eight retained lines that are not progress lines, joined by blanks.
std::string whisper_error_lines(const std::vector<std::string>& lines);
// "whisper.cpp is not bundled. ..." as this platform names the tool.
std::string whisper_missing_text();

Result<Transcription> run_whisper_transcription(const WhisperRun& run);

}  // namespace korvane::captions
