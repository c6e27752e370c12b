#include "captions/speech_model.h"

#include <sys/stat.h>

#include <set>

#include "captions/unicode.h"
#include "support/text.h"

namespace korvane::captions {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPromptLimit = 700;  // characters
constexpr size_t kTextClipTerms = 6;
constexpr size_t kMediaTerms = 12;

bool exists_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_trim_separator(char c) { return c == '.' || c == ',' || c == ';' || c == ':' || c == '-' || c == '_' || c == ' '; }

std::string trim_separators(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_trim_separator(text[begin])) ++begin;
  while (end > begin && is_trim_separator(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// The last path component (both separators count) without its last extension.
std::string file_stem(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace

std::optional<std::string> language_code(const std::string& language) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"en", "en"}, {"english", "en"}, {"da", "da"}, {"danish", "da"},    {"de", "de"}, {"german", "de"},
      {"sv", "sv"}, {"swedish", "sv"}, {"no", "no"}, {"norwegian", "no"}, {"nl", "nl"}, {"dutch", "nl"},
      {"fr", "fr"}, {"french", "fr"},  {"es", "es"}, {"spanish", "es"},
  };
  for (const auto& [text, code] : kTable) {
    if (language == text) return std::string(code);
  }
  return std::nullopt;
}

SpeechModelInfo speech_model_info(const std::optional<std::string>& code, CaptionQuality quality) {
  const bool english = code && *code == "en";
  const bool accurate = quality == CaptionQuality::Accurate;
  if (english) {
    return accurate ? SpeechModelInfo{"models/whisper/ggml-small.en-q5_1.bin", "small.en", "English Whisper Small"}
                    : SpeechModelInfo{"models/whisper/ggml-base.en-q5_1.bin", "base.en", "English Whisper Base"};
  }
  return accurate ? SpeechModelInfo{"models/whisper/ggml-small-q5_1.bin", "small", "multilingual Whisper Small"}
                  : SpeechModelInfo{"models/whisper/ggml-base-q5_1.bin", "base", "multilingual Whisper Base"};
}

Result<SpeechModel> select_speech_model(const fs::path& resource_dir, const std::string& language,
                                        CaptionQuality quality) {
  SpeechModel model;
  model.language_code = language_code(language);
  const SpeechModelInfo info = speech_model_info(model.language_code, quality);
  model.model_id = info.model_id;
  const std::string resources_form = std::string("resources/") + info.relative_path;
  // Only the application's own resources are searched: a model file in the
  // folder the app was started from is never loaded.
  if (!resource_dir.empty()) {
    for (const fs::path& candidate : {resource_dir / info.relative_path, resource_dir / resources_form}) {
      if (exists_following_links(candidate)) {
        model.path = candidate;
        return model;
      }
    }
  }
  return AppError::captions_failed(std::string("The offline ") + info.label + " model is not bundled. Expected " +
                                   resources_form + " in the app resources.");
}

std::string sanitize_control_chars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length;
    const uint32_t cp = decode_at(text, i, length);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      out += ' ';
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

void add_prompt_term(std::vector<std::string>& terms, const std::string& candidate) {
  const std::string clean = sanitize_control_chars(candidate);
  // Collapse runs of white space into one blank and drop it at both ends.
  std::string joined;
  bool pending_space = false;
  for (size_t i = 0; i < clean.size();) {
    size_t length;
    const uint32_t cp = decode_at(clean, i, length);
    if (is_unicode_space(cp)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined += ' ';
      pending_space = false;
      joined.append(clean, i, length);
    }
    i += length;
  }
  const std::string term = trim_separators(joined);
  if (term.empty()) return;
  for (const std::string& existing : terms) {
    if (equal_ignoring_ascii_case(existing, term)) return;
  }
  terms.push_back(term);
}

std::optional<std::string> build_vocabulary_prompt(const std::string& vocabulary_prompt, const ProjectData& project) {
  std::vector<std::string> terms;
  add_prompt_term(terms, vocabulary_prompt);
  add_prompt_term(terms, project.metadata.name);
  for (const Sequence& sequence : project.sequences) {
    if (sequence.id == project.active_sequence_id) {
      add_prompt_term(terms, sequence.name);
      break;
    }
  }
  size_t text_clips = 0;
  for (const Clip& clip : project.clips) {
    if (text_clips == kTextClipTerms) break;
    if (clip.kind != ClipKind::Text && clip.kind != ClipKind::Caption) continue;
    ++text_clips;
    if (clip.properties.is_object()) {
      const JsonValue& properties = clip.properties.value();
      auto it = properties.find("text");
      if (it != properties.end() && it->is_string()) add_prompt_term(terms, it->get<std::string>());
    }
  }
  std::set<std::string> used_media;
  for (const Clip& clip : project.clips) {
    if (clip.media_id) used_media.insert(*clip.media_id);
  }
  size_t media_terms = 0;
  for (const MediaItem& item : project.media) {
    if (media_terms == kMediaTerms) break;
    if (!used_media.count(item.id)) continue;
    ++media_terms;
    add_prompt_term(terms, item.name);
    const std::string stem = file_stem(item.source_path);
    if (is_valid_utf8(stem)) add_prompt_term(terms, stem);
  }

  std::string joined;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) joined += ". ";
    joined += terms[i];
  }
  // Keep the first 700 characters, then drop separators left at the ends.
  size_t chars = 0, cut = joined.size();
  for (size_t i = 0; i < joined.size(); ++i) {
    if ((static_cast<unsigned char>(joined[i]) & 0xC0) != 0x80) {
      if (chars == kPromptLimit) {
        cut = i;
        break;
      }
      ++chars;
    }
  }
  joined.resize(cut);
  const std::string prompt = trim_separators(trim_space(joined));
  if (prompt.empty()) return std::nullopt;
  return prompt;
}

}  // namespace korvane::captions
