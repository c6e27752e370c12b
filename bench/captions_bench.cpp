// Caption job overhead: generate_captions on a 60-second timeline against the
// same ffmpeg mix and the same whisper-cli command run directly, alternating
// in one run, with the random-weight model of the tests. Also reports the
// recogniser's real-time factor on this machine. The run is pinned to two
// processors (as on the CI machines) so that a busy machine disturbs both
// sides alike instead of starving whisper's worker threads.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "../tests/captions/random_model.h"
#include "captions/audio_mix.h"
#include "captions/caption_job.h"
#include "captions/speech_model.h"
#include "captions/whisper_run.h"
#include "commands/commands.h"
#include "project/record_json.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvane::captions::CaptionGenerateRequest;

// Notes when the reports that bracket the two tools arrive, so the time the
// job spends outside its tools can be told apart from the tools' own time.
class TimingApp : public korvane::AppHandle {
 public:
  fs::path resources;
  Clock::time_point mix_start, mix_end, recogniser_start, recogniser_end;
  bool open_devtools() override { return false; }
  void emit(const std::string&, const std::string& payload) override {
    const auto now = Clock::now();
    if (payload.find("\"percentage\":8,") != std::string::npos) mix_start = now;
    if (payload.find("\"percentage\":20,") != std::string::npos) mix_end = now;
    if (payload.find("\"phase\":\"Transcribing\",\"percentage\":25,\"processedDurationUs\":0,") != std::string::npos &&
        recogniser_start < mix_end) {
      recogniser_start = now;
    }
    if (payload.find("\"percentage\":97,") != std::string::npos) recogniser_end = now;
  }
  fs::path resource_dir() const override { return resources; }
  double tool_seconds() const {
    return std::chrono::duration<double>((mix_end - mix_start) + (recogniser_end - recogniser_start)).count();
  }
};

std::optional<fs::path> whisper_cli() {
  for (const fs::path& c : {fs::path(KORVANE_SOURCE_DIR) / "build/binaries/whisper-cli"}) {
    if (fs::exists(c)) return c;
  }
  return std::nullopt;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CaptionJobOverhead(benchmark::State& state) {
  const auto whisper = whisper_cli();
  if (!whisper) {
    state.SkipWithError("whisper-cli is not built; run scripts/build-whisper.sh");
    return;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof two, &two);

  char pattern[] = "/tmp/korvane-captions-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  fs::create_directories(dir / "tools");
  fs::create_symlink(*whisper, dir / "tools/whisper-cli");
  setenv("KORVANE_FFMPEG_DIR", (dir / "tools").c_str(), 1);
  setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
  TimingApp app;
  app.resources = dir / "resources";
  const fs::path model = app.resources / "models/whisper/ggml-base.en-q5_1.bin";
  korvane::testing::write_random_whisper_model(model);

  constexpr int64_t kLengthUs = 60000000;
  const fs::path source = dir / "speech.wav";
  (void)korvane::run_process("/usr/bin/ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=300:duration=60:sample_rate=44100", "-ac", "1",
                                           source.string()});

  korvane::ProjectData project;
  project.path = (dir / "bench.korvane").string();
  project.metadata.id = "bench-project";
  project.metadata.name = "Bench";
  project.metadata.duration_us = kLengthUs;
  project.active_sequence_id = "seq";
  korvane::Sequence sequence;
  sequence.id = "seq";
  sequence.name = "Main";
  project.sequences.push_back(sequence);
  korvane::Track track;
  track.id = "track-a";
  track.sequence_id = "seq";
  track.kind = korvane::TrackKind::Audio;
  project.tracks.push_back(track);
  korvane::MediaItem item;
  item.id = "m1";
  item.name = "speech.wav";
  item.source_path = source.string();
  item.kind = korvane::MediaKind::Audio;
  project.media.push_back(item);
  korvane::Clip clip;
  clip.id = "c1";
  clip.sequence_id = "seq";
  clip.track_id = "track-a";
  clip.media_id = "m1";
  clip.kind = korvane::ClipKind::Audio;
  clip.duration_us = kLengthUs;
  clip.source_duration_us = kLengthUs;
  clip.properties = korvane::JsonValue::object();
  project.clips.push_back(clip);
  project.settings = korvane::JsonValue::object();
  std::string project_text;
  korvane::write_project_data(project_text, project);
  const korvane::json::Value args = {
      {"request",
       {{"jobId", "caption-bench"}, {"project", korvane::json::Value::parse(project_text)}, {"source", "entireTimeline"},
        {"language", "en"}, {"destination", "newTrack"}}}};

  // The direct run: the job's own command lines, without the job around them.
  auto sources = korvane::captions::collect_audio_sources(project, {0, kLengthUs});
  const fs::path wav = dir / "direct.wav";
  const auto mix_args = korvane::captions::mix_arguments(*sources, kLengthUs, wav);
  korvane::captions::WhisperRun run;
  run.model_id = "base.en";
  run.model_path = model;
  run.wav_path = wav;
  run.output_base = dir / "direct";
  run.language_code = "en";
  run.prompt = korvane::captions::build_vocabulary_prompt("", project);
  const auto whisper_args = korvane::captions::whisper_arguments(run, korvane::captions::whisper_thread_count());

  double job_total = 0, job_tools = 0, direct_total = 0, recogniser_total = 0;
  int64_t runs = 0;
  auto run_job = [&] {
    const auto start = Clock::now();
    korvane::CommandRequest request{"generate_captions", args, &app};
    const korvane::Answer answer = korvane::commands::generate_captions(request)();
    job_total += seconds_since(start);
    job_tools += app.tool_seconds();
    return answer.ok;
  };
  auto run_direct = [&] {
    const auto start = Clock::now();
    auto mixed = korvane::run_process("/usr/bin/ffmpeg", mix_args);
    const auto recogniser_start = Clock::now();
    auto recognised = korvane::run_process(*whisper, whisper_args);
    recogniser_total += seconds_since(recogniser_start);
    direct_total += seconds_since(start);
    return mixed.ok() && mixed->succeeded() && recognised.ok() && recognised->succeeded();
  };
  for (auto _ : state) {
    // Alternate which side goes first, so a drifting load favours neither.
    const bool ok = runs % 2 == 0 ? run_job() && run_direct() : run_direct() && run_job();
    if (!ok) {
      state.SkipWithError("a caption run failed");
      break;
    }
    ++runs;
  }
  if (runs > 0) {
    state.counters["job_s"] = job_total / static_cast<double>(runs);
    state.counters["direct_s"] = direct_total / static_cast<double>(runs);
    state.counters["overhead_ratio"] = job_total / direct_total;
    // The job against its own tool runs: what the job adds, free of load noise.
    state.counters["job_own_ratio"] = job_total / job_tools;
    state.counters["recogniser_rtf"] = recogniser_total / static_cast<double>(runs) / 60.0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_CaptionJobOverhead)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
