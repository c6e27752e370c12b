#include "media/import.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "media/cache_paths.h"
#include "media/command_lines.h"
#include "media/partial_file.h"
#include "media/preview.h"
#include "media/probe.h"
#include "media/run_ffmpeg.h"
#include "media/source_record.h"
#include "media/tool_run.h"
#include "media/tools.h"
#include "support/parallel.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kThumbnailTimeUs = 250000;
constexpr int64_t kThumbnailWidth = 320;
constexpr int64_t kPlaceholderClipUs = 1000000;

bool wants_waveform(const MediaItem& item) {
  return (item.kind == MediaKind::Video || item.kind == MediaKind::Audio) && item.audio_channels &&
         *item.audio_channels > 0;
}

bool metadata_readable(const std::optional<std::string>& path) {
  struct stat st{};
  return path && ::stat(path->c_str(), &st) == 0;
}

// Kinds that are played: their files must be media the tools can read.
bool is_played_kind(MediaKind kind) {
  return kind == MediaKind::Video || kind == MediaKind::Audio || kind == MediaKind::Image;
}

bool has_picture_or_sound(const ProbeRoot& probe) {
  if (!probe.streams) return false;
  for (const ProbeStream& stream : *probe.streams) {
    // A picture of no size is what the prober reports for a file that only
    // carries a picture's extension.
    const bool picture = stream.codec_type == "video" && !stream.attached_picture && stream.width.value_or(0) > 0 &&
                         stream.height.value_or(0) > 0;
    const bool sound = stream.codec_type == "audio" && stream.channels.value_or(1) > 0;
    if (picture || sound) return true;
  }
  return false;
}

// The prober's own reason, without the path it puts in front.
std::string probe_reason(const std::string& path, const std::string& error_output) {
  std::string last;
  size_t start = 0;
  while (start <= error_output.size()) {
    size_t end = error_output.find('\n', start);
    if (end == std::string::npos) end = error_output.size();
    std::string line = error_output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
    start = end + 1;
  }
  if (last.rfind(path + ": ", 0) == 0) last.erase(0, path.size() + 2);
  return last;
}

AppError unreadable_media(const std::string& path, const std::string& reason) {
  return AppError::unsupported_media(path + " cannot be read as media" + (reason.empty() ? "" : ": " + reason));
}

// Which tools an attempt ran with: a failure with other tools says nothing
// about what these can do.
std::string tool_set_key() {
  std::string key;
  for (const char* name : {"ffprobe", "ffmpeg"}) {
    const auto tool = find_tool(name);
    const auto identity = tool ? source_identity(tool->native()) : std::nullopt;
    key += identity ? identity_key(*identity) : std::string("none");
    key += '+';
  }
  return key;
}

// Everything the item can have is there (its source aside).
bool derivatives_complete(const MediaItem& item) {
  if (item.duration_us <= 0) return false;
  if (item.kind == MediaKind::Video) return item.width && metadata_readable(item.thumbnail_path);
  if (item.kind == MediaKind::Audio) {
    if (!item.audio_channels || *item.audio_channels <= 0) return true;
    return metadata_readable(item.waveform_path);
  }
  return true;
}

bool needs_refresh(const MediaItem& item) { return item.missing || !derivatives_complete(item); }

// A picture is written beside its place and moved there once whole: a run
// that is cut short (or a host that is killed) never spoils the picture
// the item already has.
template <class MakeArgs>
Status make_picture(const OpenedSource& source, const fs::path& output, MakeArgs make_args) {
  auto partial = PartialFile::create(output);
  if (!partial.ok()) return std::move(partial).error();
  KV_TRY(run_ffmpeg_for_file(make_args(partial->path()), partial->path(), &source));
  return partial->move_into_place(output);
}

Status thumbnail_of(const OpenedSource& source, const fs::path& output) {
  return make_picture(source, output, [&](const fs::path& written) {
    return build_frame_args(source.tool_path(), written.native(), kThumbnailTimeUs, kThumbnailWidth,
                            source_transfer(source));
  });
}

Status waveform_of(const OpenedSource& source, const fs::path& output) {
  return make_picture(source, output,
                      [&](const fs::path& written) { return build_waveform_args(source.tool_path(), written.native()); });
}

// Makes the item's pictures in its cache folder; a picture that fails keeps
// `fallback`. Answers whether a tool was cut short on the file (stalled or
// killed); the next picture is not asked then, as it would not answer either.
bool make_pictures(MediaItem& item, std::string_view source_path, const fs::path& folder,
                   const std::optional<std::string>& thumbnail_fallback,
                   const std::optional<std::string>& waveform_fallback) {
  item.thumbnail_path = thumbnail_fallback;
  item.waveform_path = waveform_fallback;
  const bool thumbnail_wanted = item.kind == MediaKind::Video;
  if (!thumbnail_wanted) item.thumbnail_path.reset();
  if (!wants_waveform(item)) item.waveform_path.reset();
  if (!thumbnail_wanted && !wants_waveform(item)) return false;
  // Pictures of runs that a killed host left half made.
  remove_abandoned_partial_files(folder);
  auto source = OpenedSource::open(source_path);
  if (!source.ok()) return false;
  if (thumbnail_wanted) {
    const fs::path thumbnail = folder / "thumbnail.jpg";
    const Status made = thumbnail_of(*source, thumbnail);
    if (made.ok()) item.thumbnail_path = path_text(thumbnail);
    if (!made.ok() && is_tool_cut_short(made.error())) return true;
  }
  if (wants_waveform(item)) {
    const fs::path waveform = folder / "waveform.png";
    const Status made = waveform_of(*source, waveform);
    if (made.ok()) item.waveform_path = path_text(waveform);
    if (!made.ok() && is_tool_cut_short(made.error())) return true;
  }
  return false;
}

// Remembers which file the item's pictures came from and whether they are
// all there. After a run that was cut short the record does not say the
// file cannot give them: it is tried again at the next load.
void record_source(const fs::path& folder, const MediaItem& item, const std::string& tools, bool cut_short) {
  const auto identity = source_identity(item.source_path);
  if (!identity) return;
  write_source_record(folder, SourceRecord{*identity, cut_short || derivatives_complete(item), tools});
}

bool derived_fields_differ(const MediaItem& a, const MediaItem& b) {
  return a.thumbnail_path != b.thumbnail_path || a.waveform_path != b.waveform_path ||
         a.duration_us != b.duration_us || a.width != b.width || a.height != b.height ||
         a.frame_rate != b.frame_rate || a.codec != b.codec || a.audio_channels != b.audio_channels ||
         a.missing != b.missing;
}

// The item made again from its source file. What the project knows of it
// is never lost to a tool that does not answer or fails: when the prober
// is cut short the item stays as it is (and its record too, so the next
// load reads the file again); when the prober refuses the file (or is
// missing) the stored facts stay; a picture that cannot be made keeps the
// stored one, unless the file was `replaced` and its new facts are known.
// `unanswered` tells whether a tool was cut short on the file.
Result<MediaItem> rebuild_media_item(std::string_view project_id, const MediaItem& item, bool replaced,
                                     const std::string& tools, bool* unanswered = nullptr) {
  if (unanswered) *unanswered = false;
  if (item.source_path.find('\0') != std::string::npos || !is_regular_file_path(item.source_path)) {
    MediaItem missing = item;
    missing.missing = true;
    return missing;
  }
  const MediaKind kind = media_kind_for_path(item.source_path).value_or(item.kind);
  auto probe = probe_media(item.source_path);
  if (!probe.ok() && is_tool_cut_short(probe.error())) {
    if (unanswered) *unanswered = true;
    MediaItem kept = item;
    kept.missing = false;
    return kept;
  }
  MediaItem fresh = item;
  if (probe.ok()) {
    fresh = build_media_item(item.source_path, kind, std::move(probe).value());
    fresh.id = item.id;
    fresh.name = item.name;
    fresh.created_at = item.created_at;
  }
  fresh.missing = false;
  auto folder = media_cache_dir(project_id, fresh.id);
  if (!folder.ok()) return std::move(folder).error();
  KV_TRY(create_folder_tree(*folder));
  const bool keep_pictures = !replaced || !probe.ok();
  const auto thumbnail_fallback = keep_pictures ? item.thumbnail_path : std::nullopt;
  const auto waveform_fallback = keep_pictures ? item.waveform_path : std::nullopt;
  const bool cut_short = make_pictures(fresh, item.source_path, *folder, thumbnail_fallback, waveform_fallback);
  if (unanswered) *unanswered = cut_short;
  record_source(*folder, fresh, tools, cut_short);
  return fresh;
}

}  // namespace

Status generate_thumbnail(std::string_view source_path, const fs::path& output) {
  auto source = OpenedSource::open(source_path);
  if (!source.ok()) return std::move(source).error();
  return thumbnail_of(*source, output);
}

Status generate_waveform(std::string_view source_path, const fs::path& output) {
  auto source = OpenedSource::open(source_path);
  if (!source.ok()) return std::move(source).error();
  return waveform_of(*source, output);
}

// What can be known of an entry without a tool: a regular file (links
// followed) of a kind by its extension. Refuses folders, FIFOs, devices
// and missing files.
static Result<MediaKind> media_entry_kind(const std::string& path) {
  KV_TRY(require_readable_file(path));
  const auto kind = media_kind_for_path(path);
  if (!kind) {
    const auto ext = path_extension(path);
    return AppError::unsupported_media(ext && is_valid_utf8(*ext) ? std::string(*ext) : "unknown");
  }
  return *kind;
}

static Result<MediaItem> read_media_file(std::string_view path_view) {
  const std::string path(path_view);
  const auto kind = media_entry_kind(path);
  if (!kind.ok()) return kind.error();
  // What is checked is what the prober reads.
  auto source = OpenedSource::open(path);
  if (!source.ok()) return std::move(source).error();
  auto probe = probe_media(*source);
  std::optional<ProbeRoot> report;
  if (probe.ok()) {
    report = std::move(probe).value();
    if (is_played_kind(*kind) && !has_picture_or_sound(*report)) {
      return unreadable_media(lossy_utf8(path), "it holds no picture or sound");
    }
  } else if (is_tool_cut_short(probe.error())) {
    return std::move(probe).error();
  } else if (is_played_kind(*kind) && probe.error().kind == ErrorKind::MediaOperation) {
    // The prober ran and refused the file: empty, cut short or not media at all.
    return unreadable_media(lossy_utf8(path), probe_reason(path, probe.error().detail));
  }
  // Without a prober the file is taken on its extension's word.
  return build_media_item(path, *kind, report);
}

static Result<MediaItem> finish_media_import(std::string_view project_id, MediaItem item, const std::string& tools,
                                             ToolAnswers* answers) {
  auto folder = media_cache_dir(project_id, item.id);
  if (!folder.ok()) return std::move(folder).error();
  KV_TRY(create_folder_tree(*folder));
  const bool cut_short = make_pictures(item, item.source_path, *folder, std::nullopt, std::nullopt);
  if (cut_short && answers) answers->unanswered = true;
  record_source(*folder, item, tools, cut_short);
  return item;
}

Result<MediaItem> import_media_file(std::string_view project_id, std::string_view path) {
  KV_TRY(require_plain_id(project_id));
  auto item = read_media_file(path);
  if (!item.ok()) return item;
  return finish_media_import(project_id, std::move(item).value(), tool_set_key(), nullptr);
}

namespace {

// The answers in path order, or the first failure in path order.
Result<std::vector<MediaItem>> in_path_order(std::vector<std::optional<Result<MediaItem>>>& answers) {
  std::vector<MediaItem> items;
  items.reserve(answers.size());
  for (auto& answer : answers) {
    if (!answer->ok()) return std::move(*answer).error();
    items.push_back(std::move(*answer).value());
  }
  return items;
}

}  // namespace

Result<std::vector<MediaItem>> import_media_files(std::string_view project_id, const std::vector<std::string>& paths,
                                                  ToolAnswers* tool_answers) {
  KV_TRY(require_plain_id(project_id));
  // An entry that cannot be media is refused before any tool reads the others.
  for (const std::string& path : paths) {
    if (auto kind = media_entry_kind(path); !kind.ok()) return std::move(kind).error();
  }
  // The files are worked on a core's worth at a time; the answer is the
  // same as one after another would give.
  const size_t workers = machine_cores();
  // Every file is read before anything is written, so a bad one leaves no
  // trace. Once one is refused, files after it are not read: the first
  // refusal in path order answers.
  std::vector<std::optional<Result<MediaItem>>> answers(paths.size());
  std::atomic<size_t> first_refused{paths.size()};
  run_in_parallel(paths.size(), workers, [&](size_t i) {
    if (i > first_refused) return;
    answers[i].emplace(read_media_file(paths[i]));
    if (answers[i]->ok()) return;
    for (size_t seen = first_refused; i < seen && !first_refused.compare_exchange_weak(seen, i);) {
    }
  });
  auto read = in_path_order(answers);
  if (!read.ok()) return read;
  std::vector<MediaItem>& items = *read;
  // Items are listed by when they were made: a file read sooner than one
  // before it in the list still comes after it.
  for (size_t i = 1; i < items.size(); ++i) {
    if (items[i].created_at < items[i - 1].created_at) items[i].created_at = items[i - 1].created_at;
  }
  const std::string tools = tool_set_key();
  run_in_parallel(items.size(), workers,
                  [&](size_t i) {
                    answers[i].emplace(finish_media_import(project_id, std::move(items[i]), tools, tool_answers));
                  });
  return in_path_order(answers);
}

Result<MediaItem> refresh_media_item(std::string_view project_id, const MediaItem& item) {
  return rebuild_media_item(project_id, item, /*replaced=*/false, tool_set_key());
}

bool refresh_missing_derivatives(ProjectData& project) {
  ToolAnswers answers;
  return refresh_missing_derivatives_sharing(project, answers);
}

DerivativesRefresher derivatives_refresher() {
  auto answers = std::make_shared<ToolAnswers>();
  return [answers](ProjectData& project) { return refresh_missing_derivatives_sharing(project, *answers); };
}

bool refresh_missing_derivatives_sharing(ProjectData& project, ToolAnswers& answers) {
  bool changed = false;
  std::optional<std::string> tools;  // looked up once, and only when needed
  auto tool_key = [&]() -> const std::string& {
    if (!tools) tools = tool_set_key();
    return *tools;
  };
  // The items to build again, with whether they were replaced; their tool
  // runs go on side by side.
  std::vector<std::pair<MediaItem*, bool>> rebuilds;
  for (MediaItem& item : project.media) {
    const auto identity = item.missing ? std::nullopt : source_identity(item.source_path);
    auto folder = media_cache_dir(project.metadata.id, item.id);
    const auto record = folder.ok() ? read_source_record(*folder) : std::nullopt;
    if (!identity && folder.ok()) {
      // Whatever file shows up under this item next (the same name come
      // back, or a relink) is a new one: its facts are read afresh then.
      const SourceRecord absent{SourceIdentity{item.source_path, -1, -1}, false, {}};
      if (record != absent && create_folder_tree(*folder).ok()) write_source_record(*folder, absent);
    }
    // Relinked, or replaced in place: the new file's facts and pictures
    // replace the old ones once it has answered.
    const bool replaced = identity && record && record->source != *identity;
    if (!replaced && !needs_refresh(item)) {
      if (identity && folder.ok() && !record && create_folder_tree(*folder).ok()) {
        write_source_record(*folder, SourceRecord{*identity, true, {}});
      }
      continue;
    }
    // This very file could not give what is missing with these very tools.
    if (!replaced && record && !record->complete && record->tools == tool_key()) continue;

    rebuilds.emplace_back(&item, replaced);
  }
  std::vector<std::optional<Result<MediaItem>>> rebuilt(rebuilds.size());
  if (!rebuilds.empty()) tool_key();
  // Once a file has not answered, the load (which holds the project) starts
  // no further item, nor do the command's later loads, so it waits out the
  // bound once at most; those items are tried at a later load.
  run_in_parallel(rebuilds.size(), machine_cores(), [&](size_t i) {
    if (answers.unanswered) return;
    const auto& [item, replaced] = rebuilds[i];
    bool unanswered = false;
    rebuilt[i].emplace(rebuild_media_item(project.metadata.id, *item, replaced, *tools, &unanswered));
    if (unanswered) answers.unanswered = true;
  });
  std::vector<std::pair<std::string, int64_t>> lengthened;
  for (size_t i = 0; i < rebuilds.size(); ++i) {
    MediaItem& item = *rebuilds[i].first;
    const bool replaced = rebuilds[i].second;
    if (!rebuilt[i]) continue;
    Result<MediaItem>& fresh = *rebuilt[i];
    if (!fresh.ok()) continue;
    if (item.duration_us <= 0 && fresh->duration_us > 0) lengthened.emplace_back(item.id, fresh->duration_us);
    if (derived_fields_differ(item, *fresh) || (replaced && item.kind != fresh->kind)) {
      item = std::move(fresh).value();
      changed = true;
    }
  }
  for (const auto& [media_id, duration] : lengthened) {
    for (Clip& clip : project.clips) {
      if (clip.media_id != media_id) continue;
      if (clip.duration_us > kPlaceholderClipUs || clip.source_duration_us > kPlaceholderClipUs) continue;
      clip.duration_us = duration;
      clip.source_duration_us = duration;
      changed = true;
    }
  }
  return changed;
}

}  // namespace korvane
