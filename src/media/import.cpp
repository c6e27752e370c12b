#include "media/import.h"

#include <sys/stat.h>

#include "media/cache_paths.h"
#include "media/command_lines.h"
#include "media/probe.h"
#include "media/run_ffmpeg.h"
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

std::optional<ProbeRoot> probe_or_none(std::string_view path) {
  auto probe = probe_media(path);
  if (!probe.ok()) return std::nullopt;
  return std::move(probe).value();
}

// Makes the item's pictures in its cache folder; a picture that fails keeps `fallback`.
void make_pictures(MediaItem& item, std::string_view source, const fs::path& folder,
                   const std::optional<std::string>& thumbnail_fallback,
                   const std::optional<std::string>& waveform_fallback) {
  item.thumbnail_path.reset();
  item.waveform_path.reset();
  if (item.kind == MediaKind::Video) {
    const fs::path thumbnail = folder / "thumbnail.jpg";
    item.thumbnail_path = generate_thumbnail(source, thumbnail).ok() ? path_text(thumbnail) : thumbnail_fallback;
  }
  if (wants_waveform(item)) {
    const fs::path waveform = folder / "waveform.png";
    item.waveform_path = generate_waveform(source, waveform).ok() ? path_text(waveform) : waveform_fallback;
  }
}

bool derived_fields_differ(const MediaItem& a, const MediaItem& b) {
  return a.thumbnail_path != b.thumbnail_path || a.waveform_path != b.waveform_path ||
         a.duration_us != b.duration_us || a.width != b.width || a.height != b.height ||
         a.frame_rate != b.frame_rate || a.codec != b.codec || a.audio_channels != b.audio_channels ||
         a.missing != b.missing;
}

bool needs_refresh(const MediaItem& item) {
  if (item.missing) return true;
  if (item.duration_us <= 0) return true;
  if (item.kind == MediaKind::Video) {
    return !item.width || !metadata_readable(item.thumbnail_path);
  }
  if (item.kind == MediaKind::Audio) {
    if (!item.audio_channels || *item.audio_channels <= 0) return false;
    return !metadata_readable(item.waveform_path);
  }
  return false;
}

}  // namespace

Status generate_thumbnail(std::string_view source, const fs::path& output) {
  return run_ffmpeg_for_file(build_frame_args(source, output.native(), kThumbnailTimeUs, kThumbnailWidth), output);
}

Status generate_waveform(std::string_view source, const fs::path& output) {
  return run_ffmpeg_for_file(build_waveform_args(source, output.native()), output);
}

Result<MediaItem> import_media_file(std::string_view project_id, std::string_view path) {
  KV_TRY(require_readable_file(path));
  const auto kind = media_kind_for_path(path);
  if (!kind) {
    const auto ext = path_extension(path);
    return AppError::unsupported_media(ext && is_valid_utf8(*ext) ? std::string(*ext) : "unknown");
  }
  MediaItem item = build_media_item(path, *kind, probe_or_none(path));
  auto folder = media_cache_dir(project_id, item.id);
  if (!folder.ok()) return std::move(folder).error();
  KV_TRY(create_folder_tree(*folder));
  make_pictures(item, path, *folder, std::nullopt, std::nullopt);
  return item;
}

Result<std::vector<MediaItem>> import_media_files(std::string_view project_id, const std::vector<std::string>& paths) {
  std::vector<MediaItem> items;
  items.reserve(paths.size());
  for (const std::string& path : paths) {
    auto item = import_media_file(project_id, path);
    if (!item.ok()) return std::move(item).error();
    items.push_back(std::move(item).value());
  }
  return items;
}

Result<MediaItem> refresh_media_item(std::string_view project_id, const MediaItem& item) {
  if (item.source_path.find('\0') != std::string::npos || !is_regular_file_path(item.source_path)) {
    MediaItem missing = item;
    missing.missing = true;
    return missing;
  }
  const MediaKind kind = media_kind_for_path(item.source_path).value_or(item.kind);
  MediaItem fresh = build_media_item(item.source_path, kind, probe_or_none(item.source_path));
  fresh.id = item.id;
  fresh.name = item.name;
  fresh.created_at = item.created_at;
  fresh.missing = false;
  auto folder = media_cache_dir(project_id, fresh.id);
  if (!folder.ok()) return std::move(folder).error();
  KV_TRY(create_folder_tree(*folder));
  make_pictures(fresh, item.source_path, *folder, item.thumbnail_path, item.waveform_path);
  return fresh;
}

bool refresh_missing_derivatives(ProjectData& project) {
  bool changed = false;
  std::vector<std::pair<std::string, int64_t>> lengthened;
  for (MediaItem& item : project.media) {
    if (!needs_refresh(item)) continue;
    auto fresh = refresh_media_item(project.metadata.id, item);
    if (!fresh.ok()) continue;
    if (item.duration_us <= 0 && fresh->duration_us > 0) lengthened.emplace_back(item.id, fresh->duration_us);
    if (derived_fields_differ(item, *fresh)) {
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
