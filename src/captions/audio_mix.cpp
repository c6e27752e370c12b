/*
 * Builds one ffmpeg command for a list of timeline audio sources and runs it. mix_timeline_audio
 * finds the tool, lets mix_arguments put the command line together and waits for the process. The
 * core of that command is the filter graph, where each source gets its own chain and the chains
 * meet in one mix over a silent base. A source's position in the list is both its ffmpeg input
 * number and its label number, so the graph and the "-i" arguments must walk the same list in the
 * same order.
 */
#include "captions/audio_mix.h"

#include <algorithm>
#include <cmath>
#include <charconv>

#include "captions/progress.h"
#include "captions/time_math.h"
#include "media/tools.h"
#include "support/process.h"
#include "support/text.h"

namespace korvane::captions {

namespace {

constexpr int kSampleRate = 16000;

// Fixed-point text that no locale setting can change (the GTK shell sets
// the user's locale, and printf would follow it).
std::string fixed(double value, int decimals) {
  // The largest finite double has 309 digits before the point; with sign, point and six decimals
  // that makes 317 characters, so the buffer is large enough for the decimals used here.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

// A path ffmpeg could read as an option or a protocol gets "./" in front.
std::string tool_path_text(const std::filesystem::path& path) {
  std::string text = path_text(path);
  if (!text.empty() && text.front() != '/') {
    // A colon counts only before the first slash: "a:b.wav" becomes "./a:b.wav" and "-x.wav"
    // becomes "./-x.wav", while "dir/a:b.wav" and absolute paths stay as they are.
    const size_t colon = text.find(':');
    const size_t slash = text.find('/');
    if (text.front() == '-' || (colon != std::string::npos && (slash == std::string::npos || colon < slash))) {
      text = "./" + text;
    }
  }
  return text;
}

}  // namespace

std::string seconds_text(int64_t us) { return fixed(static_cast<double>(us) / 1000000.0, 6); }

std::string volume_text(double volume) { return fixed(volume, 4); }

std::string delay_ms_text(int64_t us) {
  return std::to_string(round_to_i64(static_cast<double>(us) / 1000.0));
}

// The factors multiply to the clamped speed: 3.0 gives 2.0 and 1.5, and 0.1 gives 0.5 three times
// and then 0.8. Normal speed gives an empty list, so the chain has no tempo step.
std::vector<std::string> tempo_filters(double speed) {
  std::vector<std::string> filters;
  double x = std::clamp(speed, 0.1, 4.0);
  while (x > 2.0) {
    filters.push_back("atempo=2.000000");
    x /= 2.0;
  }
  while (x < 0.5) {
    filters.push_back("atempo=0.500000");
    x *= 2.0;
  }
  if (std::fabs(x - 1.0) > 0.0001) filters.push_back("atempo=" + fixed(x, 6));
  return filters;
}

void push_mix_labels(std::string& out, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) out += "[a" + std::to_string(i) + "]";
}

// Two sources give "[base][a0][a1]". The base must stay first, because amix runs with
// duration=first and takes its length from that input.
std::string mix_input_labels(size_t count) {
  std::string out = "[base]";
  push_mix_labels(out, 0, count);
  return out;
}

std::string mix_filter_graph(const std::vector<TimelineAudioSource>& sources, int64_t range_length_us) {
  const std::string total = seconds_text(range_length_us);
  const std::string rate = std::to_string(kSampleRate);
  std::string graph = "anullsrc=r=" + rate + ":cl=mono,atrim=duration=" + total + ",asetpts=PTS-STARTPTS[base]";
  for (size_t i = 0; i < sources.size(); ++i) {
    const TimelineAudioSource& s = sources[i];
    const std::string index = std::to_string(i);
    std::vector<std::string> chain;
    // This cut is in source time, before any speed change. "[0:a:0]" means the first audio stream
    // of input 0.
    chain.push_back("[" + index + ":a:0]atrim=start=" + seconds_text(s.source_start_us) +
                    ":duration=" + seconds_text(s.source_duration_us));
    if (s.reverse) chain.push_back("areverse");
    // atrim keeps the old timestamps, so without this reset the piece would carry its position in
    // the source file into the later steps.
    chain.push_back("asetpts=PTS-STARTPTS");
    for (std::string& tempo : tempo_filters(s.speed)) chain.push_back(std::move(tempo));
    // The second cut is in timeline time: 8 s read at speed 2 should now last 4 s, and any excess
    // from rounding or tempo filtering ends here.
    chain.push_back("atrim=duration=" + seconds_text(s.timeline_duration_us));
    chain.push_back("volume=" + volume_text(s.volume));
    // Must follow the cut above, or the added silence would count towards the piece's duration.
    // all=1 applies the one delay to all channels.
    if (s.delay_us > 0) chain.push_back("adelay=" + delay_ms_text(s.delay_us) + ":all=1");
    chain.push_back("aformat=sample_rates=" + rate + ":channel_layouts=mono[a" + index + "]");
    graph += ';';
    for (size_t k = 0; k < chain.size(); ++k) {
      if (k) graph += ',';
      graph += chain[k];
    }
  }
  // The input count includes the base, hence the + 1. normalize=0 keeps amix from turning each
  // input down as more are mixed. The sample rate is set again at the end because loudnorm may
  // change it.
  graph += ';' + mix_input_labels(sources.size()) + "amix=inputs=" + std::to_string(sources.size() + 1) +
           ":duration=first:normalize=0,alimiter=limit=0.95,loudnorm=I=-18:TP=-2:LRA=11:linear=true,atrim=duration=" +
           total + ",aformat=sample_rates=" + rate + ":channel_layouts=mono[outa]";
  return graph;
}

std::vector<std::string> mix_arguments(const std::vector<TimelineAudioSource>& sources, int64_t range_length_us,
                                       const std::filesystem::path& wav_path) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
  for (const TimelineAudioSource& s : sources) {
    args.push_back("-i");
    args.push_back(tool_path_text(s.path));
  }
  args.insert(args.end(), {"-filter_complex", mix_filter_graph(sources, range_length_us), "-map", "[outa]", "-ar",
                           std::to_string(kSampleRate), "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav"});
  args.push_back(tool_path_text(wav_path));
  return args;
}

std::vector<std::string> tool_stderr_lines(std::string_view stderr_text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // After the last line start is one past the end, which stops the loop even without a final
  // newline. Blank lines do not use up the six.
  while (start <= stderr_text.size() && lines.size() < 6) {
    size_t nl = stderr_text.find('\n', start);
    if (nl == std::string_view::npos) nl = stderr_text.size();
    std::string line = trim_unicode_space(stderr_text.substr(start, nl - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

// job.sources must point to a list that lives until this returns. Cancellation is tested before
// success, so an ffmpeg run that was stopped on request is not reported as a failed mix.
Status mix_timeline_audio(const MixJob& job) {
  const auto ffmpeg = find_tool("ffmpeg");
  if (!ffmpeg) return tools_unavailable();
  emit_caption_progress(job.app, job.job_id, "Extracting audio", 8, 0, job.range_length_us,
                        "Mixing timeline audio to 16 kHz mono PCM.");

  ProcessOptions options;
  options.keep_stdout = false;
  options.keep_stderr = true;
  const CancelFlag cancel = job.cancel;
  options.should_cancel = [cancel] { return is_canceled(cancel); };
  auto run = run_process(*ffmpeg, mix_arguments(*job.sources, job.range_length_us, job.wav_path), options);
  if (!run.ok()) return std::move(run).error();
  const ProcessOutput& out = run.value();
  if (out.canceled) return AppError::captions_canceled();
  if (out.succeeded()) {
    emit_caption_progress(job.app, job.job_id, "Extracting audio", 20, job.range_length_us, job.range_length_us,
                          "Timeline audio is ready for transcription.");
    return {};
  }
  std::string details;
  for (const std::string& line : tool_stderr_lines(out.stderr_text())) {
    if (!details.empty()) details += ' ';
    details += line;
  }
  if (details.empty()) details = "No additional FFmpeg details were provided.";
  return AppError::captions_failed("FFmpeg could not extract audio for captions. " + details);
}

}  // namespace korvane::captions
