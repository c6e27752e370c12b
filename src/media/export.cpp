/*
 * Turns a stored project, a decoded request and facts about the source file into the argument list
 * of one ffmpeg run, and writes the JSON answer of a finished export. Facts come first:
 * read_export_source probes the opened source and may decode it to a copy, and plan_export then
 * takes them as plain data. plan_export narrows tracks to one clip, resolves its media and
 * sequence, refuses what cannot be exported and hands the settled values to build_export_args. The
 * encode itself is not started here.
 */
#include "media/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "media/cache_paths.h"
#include "media/animated_picture.h"
#include "media/tool_run.h"
#include "support/json_write.h"

namespace korvane {

namespace {

using json::Value;

// The row order is part of the format: a request sent as an array is read by position, so moving a
// row changes what such a request means. The two range rows read into optionals, which lets
// plan_export tell an absent range from a zero one.
constexpr std::array<json::Member<ExportRequest>, 9> kRequestMembers = {{
    {"outputPath", true, [](const Value& v, ExportRequest& r) { r.output_path = json::read_string(v); }},
    {"includeAudio", true, [](const Value& v, ExportRequest& r) { r.include_audio = json::read_bool(v); }},
    {"rangeStartUs", false,
     [](const Value& v, ExportRequest& r) { r.range_start_us = json::read_optional_integer_field(v); }},
    {"rangeDurationUs", false,
     [](const Value& v, ExportRequest& r) { r.range_duration_us = json::read_optional_integer_field(v); }},
    {"width", true, [](const Value& v, ExportRequest& r) { r.width = json::read_integer_field(v); }},
    {"height", true, [](const Value& v, ExportRequest& r) { r.height = json::read_integer_field(v); }},
    {"frameRateNum", true, [](const Value& v, ExportRequest& r) { r.frame_rate_num = json::read_integer_field(v); }},
    {"frameRateDen", true, [](const Value& v, ExportRequest& r) { r.frame_rate_den = json::read_integer_field(v); }},
    {"backgroundColor", true,
     [](const Value& v, ExportRequest& r) { r.background_color = json::read_string(v); }},
}};

// The element count in the text is written by hand and has to follow the size of the member table.
constexpr json::RecordShape<ExportRequest> kRequestShape = {"struct ExportRequest",
                                                            "struct ExportRequest with 9 elements", kRequestMembers};

// A NUL would end c_str() early and stat some other, shorter path, so it is refused first. Only
// metadata is asked for: a file without read permission still passes here.
bool readable_metadata(const std::string& path) {
  struct stat st{};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

bool in_range(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

}  // namespace

ExportRequest deserialize_export_request(const Value& value) { return json::read_record(value, kRequestShape); }

std::string export_result_response_body(const ExportResult& result) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_string(object.key("outputPath"), result.output_path);
  json::write_string_list(object.key("commandPreview"), result.command_preview);
  json::write_string(object.key("stderr"), result.stderr_text);
  object.close();
  return out;
}

// The visible flag counts for audio tracks too, so a hidden one gives nothing to a WAV.
std::vector<std::string> export_track_ids(const std::vector<Track>& tracks, bool wav) {
  const TrackKind wanted = wav ? TrackKind::Audio : TrackKind::Video;
  std::vector<std::string> ids;
  for (const Track& track : tracks) {
    if (track.kind == wanted && !track.locked && track.visible) ids.push_back(track.id);
  }
  return ids;
}

// The pointer leads into project.clips, so it holds only while the project lives and that list is
// unchanged.
const Clip* export_clip(const ProjectData& project, bool wav) {
  const std::vector<std::string> tracks = export_track_ids(project.tracks, wav);
  const Clip* chosen = nullptr;
  for (const Clip& clip : project.clips) {
    if (!clip.enabled) continue;
    if (std::find(tracks.begin(), tracks.end(), clip.track_id) == tracks.end()) continue;
    const bool fits = wav ? clip.kind == ClipKind::Audio : (clip.kind == ClipKind::Video || clip.kind == ClipKind::Image);
    if (!fits) continue;
    // The strict comparison keeps the earlier listed clip on a tie: starts of 5, 2 and 2 choose
    // the second clip.
    if (!chosen || clip.start_us < chosen->start_us) chosen = &clip;
  }
  return chosen;
}

ExportSourceFacts export_source_facts(const ProbeRoot& probe) {
  ExportSourceFacts facts;
  facts.alpha = picture_alpha(probe);
  facts.first_picture_us = first_picture_us(probe);
  facts.transfer = picture_transfer(probe);
  facts.animated = animated_png(probe);
  return facts;
}

Result<ExportSourceFacts> read_export_source(const OpenedSource& source) {
  auto probe = probe_media(source);
  // A failed probe does not stop the export; the default facts describe an opaque, unanimated
  // source whose picture starts at 0.
  if (!probe.ok()) return ExportSourceFacts{};
  ExportSourceFacts facts = export_source_facts(*probe);
  if (animated_webp(*probe)) {
    auto decoded = decoded_webp_animation(source);
    if (!decoded.ok()) return AppError::export_failed(decoded.error().detail);
    facts.decoded_input = decoded->native();
    facts.animated = true;
    // Decoded with its transparency, which is laid over the background as any picture's.
    facts.alpha = {true, {}};
  }
  if (facts.animated) {
    // The counts of the file ffmpeg reads: the source, or its decoded copy.
    const int fd =
        facts.decoded_input.empty() ? source.fd() : ::open(facts.decoded_input.c_str(), O_RDONLY | O_CLOEXEC);
    // When the copy cannot be opened or its counts cannot be read, frames stays 0, and
    // build_export_args then adds no loop filter. Only a descriptor opened here is closed; the
    // source keeps its own.
    const auto animation = fd >= 0 ? read_png_animation(fd) : std::nullopt;
    if (!facts.decoded_input.empty() && fd >= 0) ::close(fd);
    if (animation) {
      facts.frames = animation->frames;
      facts.plays = animation->plays;
    }
  }
  return facts;
}

Result<ArgList> plan_export(const ProjectData& project, const ExportRequest& request, const ExportSourceFacts& source) {
  const ExportFormat format = export_format_from_path(request.output_path);
  const bool wav = format == ExportFormat::Wav;
  const Clip* clip = export_clip(project, wav);
  if (!clip) return AppError::export_failed("Add at least one supported clip to the timeline first");
  if (!clip->media_id) return AppError::export_failed("The selected timeline clip has no source media");
  const MediaItem* media = nullptr;
  for (const MediaItem& item : project.media) {
    if (item.id == *clip->media_id) {
      media = &item;
      break;
    }
  }
  if (!media) return AppError::export_failed("The source media is missing from the project");
  if (media->missing || !readable_metadata(media->source_path)) {
    return AppError::export_failed("Source media is missing: " + media->source_path);
  }
  // ffmpeg would wait for good at the open of a FIFO, as of some devices.
  KV_TRY(require_readable_file(media->source_path));

  const int64_t start = request.range_start_us ? *request.range_start_us : clip->source_in_us;
  // A request can shorten the clip but not lengthen it: 10000000 asked of a 4000000 clip gives
  // 4000000.
  const int64_t duration =
      request.range_duration_us ? std::min(*request.range_duration_us, clip->duration_us) : clip->duration_us;
  // ffmpeg would write an empty (or no) file and still report success.
  if (duration <= 0) return AppError::export_failed("The export duration must be greater than zero");
  // ffmpeg reads a negative seek as 0 and would quietly export another stretch.
  if (start < 0) return AppError::export_failed("The export range cannot start before the beginning of the media");
  // export_clip looked only at the clip's kind, so a video or image clip can still point at media
  // that is audio.
  if (!wav && media->kind == MediaKind::Audio) {
    return AppError::export_failed("The selected timeline clip's media has no picture: " + media->source_path);
  }

  if (project.sequences.empty()) return AppError::export_failed("Project has no sequence");
  // The first sequence stands in when no sequence has the active id.
  const Sequence* sequence = &project.sequences.front();
  for (const Sequence& s : project.sequences) {
    if (s.id == project.active_sequence_id) {
      sequence = &s;
      break;
    }
  }

  ExportArgs args;
  args.input = source.decoded_input.empty() ? media->source_path : source.decoded_input;
  args.output = request.output_path;
  args.start_us = start;
  args.duration_us = duration;
  // Width and height fall back separately, with both bounds included: a request of 100x720 takes
  // the sequence's width and keeps 720.
  args.width = in_range(request.width, 320, 7680) ? request.width : sequence->width;
  args.height = in_range(request.height, 320, 7680) ? request.height : sequence->height;
  args.frame_rate_num = request.frame_rate_num >= 1 ? request.frame_rate_num : sequence->frame_rate_num;
  args.frame_rate_den = request.frame_rate_den >= 1 ? request.frame_rate_den : sequence->frame_rate_den;
  if (format == ExportFormat::Mp4 || format == ExportFormat::Webm) {
    // 4:2:0 video needs even sizes; an odd one would always fail.
    args.width -= args.width % 2;
    // An odd size goes down by one, so 1281 becomes 1280; GIF keeps odd sizes.
    args.height -= args.height % 2;
  }
  args.background_color = request.background_color;
  args.include_audio = request.include_audio;
  // Either the clip or its media can mark the input as a picture. The animated and still flags set
  // from this are never both true, and a video source leaves both false.
  const bool picture = clip->kind == ClipKind::Image || media->kind == MediaKind::Image;
  args.animated_input = picture && source.animated;
  args.frames = source.frames;
  args.plays = source.plays;
  args.still_input = picture && !source.animated;
  args.alpha_input = source.alpha.alpha;
  args.video_decoder = source.alpha.decoder;
  args.first_picture_us = source.first_picture_us;
  args.transfer = source.transfer;
  return build_export_args(args);
}

// Nothing is quoted or joined: an argument with spaces stays one entry, just as the tool receives
// it.
std::vector<std::string> command_preview(const std::string& tool_path_text, const ArgList& args) {
  std::vector<std::string> preview;
  preview.reserve(args.size() + 1);
  preview.push_back(tool_path_text);
  preview.insert(preview.end(), args.begin(), args.end());
  return preview;
}

}  // namespace korvane
