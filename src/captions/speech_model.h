// Which speech model a caption job uses, where its file is, and the
// vocabulary prompt that helps the recogniser spell names and terms.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "captions/records.h"
#include "support/error.h"

namespace korvane::captions {

// The language code of a request's language text, or none (detect).
std::optional<std::string> language_code(const std::string& language);

struct SpeechModelInfo {
  const char* relative_path;  // "models/whisper/ggml-base.en-q5_1.bin"
  const char* model_id;       // "base.en", passed to -dtw
  const char* label;          // "English Whisper Base"
};
SpeechModelInfo speech_model_info(const std::optional<std::string>& code, CaptionQuality quality);

struct SpeechModel {
  std::optional<std::string> language_code;
  std::string model_id;
  std::filesystem::path path;
};

// Looks the model up in the application's resource folder (the relative path,
// then under "resources/"); CaptionsFailed "The offline ... model is not
// bundled ..." when no candidate exists.
Result<SpeechModel> select_speech_model(const std::filesystem::path& resource_dir, const std::string& language,
                                        CaptionQuality quality);

// Control characters U+0000-U+001F and U+007F-U+009F become spaces.
std::string sanitize_control_chars(const std::string& text);
// Cleans `candidate` and appends it unless empty or already present (ASCII
// letters compared without case).
void add_prompt_term(std::vector<std::string>& terms, const std::string& candidate);
// The request's own text, the project and sequence names, text clips and the
// media in use, joined and cut to 700 characters; none when nothing is left.
std::optional<std::string> build_vocabulary_prompt(const std::string& vocabulary_prompt, const ProjectData& project);

}  // namespace korvane::captions
