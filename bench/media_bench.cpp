// Media benchmarks: the overhead of an export and of an import over running
// the same tool commands directly, the export of a huge still against the
// same output with the picture decoded once by hand, an import of many large
// files against those commands one at a time and eight at a time, and the
// cost of a cached preview frame; how soon tools that stall, leave helpers
// behind or run behind a launcher are answered.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/command_lines.h"
#include "media/export.h"
#include "media/import.h"
#include "media/preview.h"
#include "media/project_jobs.h"
#include "media/tools.h"
#include "project/storage/project_files.h"
#include "project/storage/project_store.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

fs::path g_root;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run_ok(const fs::path& tool, const ArgList& args) {
  auto out = run_process(tool, args);
  return out.ok() && out->succeeded();
}

void make(const ArgList& args) {
  ArgList full = {"-y", "-hide_banner", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  if (!run_ok("/usr/bin/ffmpeg", full)) std::abort();
}

ProjectData new_project(const std::string& name) {
  NewProjectRequest r;
  r.name = name;
  r.save_location = (g_root / "projects").string();
  r.aspect_ratio = "16:9";
  r.width = 1280;
  r.height = 720;
  r.frame_rate_num = 30;
  r.frame_rate_den = 1;
  r.background_color = "#000000";
  r.starting_preset = "blank";
  auto project = create_project_file(r);
  if (!project.ok()) std::abort();
  return *project;
}

// export_project against the very command it runs, alternated in one run so
// that machine load hits both alike.
void BM_ExportOverhead(benchmark::State& state) {
  const fs::path source = g_root / "source720.mp4";
  if (!fs::exists(source)) {
    make({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=10", "-f", "lavfi", "-i", "sine=duration=10",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
          source.string()});
  }
  ProjectData project = new_project("Export bench");
  auto item = import_media_file(project.metadata.id, source.string());
  if (!item.ok()) {
    state.SkipWithError(error_text(item.error()).c_str());
    return;
  }
  project.media = {*item};
  Clip clip;
  clip.id = "c1";
  clip.name = "c1";
  clip.sequence_id = project.sequences[0].id;
  for (const Track& track : project.tracks) {
    if (track.kind == TrackKind::Video) clip.track_id = track.id;
  }
  clip.media_id = item->id;
  clip.kind = ClipKind::Video;
  clip.duration_us = item->duration_us;
  clip.source_duration_us = item->duration_us;
  clip.properties = nlohmann::json::object();
  project.clips = {clip};
  if (!save_project_file(project, false).ok()) std::abort();

  ExportRequest request;
  request.output_path = (g_root / "out" / "export.mp4").string();
  request.include_audio = true;
  request.width = 1280;
  request.height = 720;
  request.frame_rate_num = 30;
  request.frame_rate_den = 1;
  request.background_color = "#000000";
  auto loaded = load_project_file(project.path, {}, false);
  if (!loaded.ok()) {
    state.SkipWithError(error_text(loaded.error()).c_str());
    return;
  }
  auto args = plan_export(*loaded, request);
  if (!args.ok()) {
    state.SkipWithError(error_text(args.error()).c_str());
    return;
  }
  ArgList direct = *args;
  direct.back() = (g_root / "out" / "direct.mp4").string();
  fs::create_directories(g_root / "out");

  double direct_s = 0, export_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!run_ok("/usr/bin/ffmpeg", direct)) state.SkipWithError("direct ffmpeg failed");
    direct_s += seconds_since(start);
    start = std::chrono::steady_clock::now();
    if (!run_export_job(project.path, request).ok()) state.SkipWithError("export failed");
    const double took = seconds_since(start);
    export_s += took;
    state.SetIterationTime(took);
  }
  state.counters["direct_s"] = direct_s / state.iterations();
  state.counters["export_s"] = export_s / state.iterations();
  state.counters["ratio"] = export_s / direct_s;
}
BENCHMARK(BM_ExportOverhead)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// A 5 s MP4 export of a 12000x9000 JPEG, the picture decoded once (the
// export's own command) against the same output made from the picture
// decoded once by hand: decoded and fitted into one raw frame, then that
// frame repeated and encoded. The goal is a ratio of 1.3 at most.
void BM_LargeStillExport(benchmark::State& state) {
  const fs::path jpeg = g_root / "large.jpg";
  if (!fs::exists(jpeg)) {
    make({"-f", "lavfi", "-i", "testsrc2=size=12000x9000", "-frames:v", "1", "-q:v", "3", "-update", "1",
          jpeg.string()});
  }
  fs::create_directories(g_root / "out");
  ExportArgs a;
  a.input = jpeg.string();
  a.output = (g_root / "out" / "still.mp4").string();
  a.duration_us = 5000000;
  a.width = 1920;
  a.height = 1080;
  a.frame_rate_num = 30;
  a.frame_rate_den = 1;
  a.background_color = "#000000";
  a.still_input = true;
  const ArgList exported = build_export_args(a);
  const fs::path frame = g_root / "out" / "frame.yuv";
  const ArgList decode_once = {"-y", "-hide_banner", "-loglevel", "error", "-i", jpeg.string(), "-vf",
                               "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,"
                               "format=yuv420p",
                               "-frames:v", "1", "-f", "rawvideo", frame.string()};
  const ArgList encode_it = {"-y", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pixel_format", "yuv420p",
                             "-video_size", "1920x1080", "-framerate", "30", "-stream_loop", "-1", "-i",
                             frame.string(), "-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt",
                             "yuv420p", "-an", "-t", "5.000000", "-f", "mp4", (g_root / "out" / "once.mp4").string()};
  double once_s = 0, export_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!run_ok("/usr/bin/ffmpeg", decode_once) || !run_ok("/usr/bin/ffmpeg", encode_it)) {
      state.SkipWithError("decoding once by hand failed");
    }
    once_s += seconds_since(start);
    start = std::chrono::steady_clock::now();
    if (!run_ok("/usr/bin/ffmpeg", exported)) state.SkipWithError("the export's command failed");
    const double took = seconds_since(start);
    export_s += took;
    state.SetIterationTime(took);
  }
  state.counters["decoded_once_s"] = once_s / state.iterations();
  state.counters["export_s"] = export_s / state.iterations();
  state.counters["ratio"] = export_s / once_s;
}
BENCHMARK(BM_LargeStillExport)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// import_media of 20 small files against the same probe and picture commands
// run directly, one after another.
void BM_ImportOverhead(benchmark::State& state) {
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    const fs::path file = g_root / "import" / (i % 2 ? "tone" + std::to_string(i) + ".wav" : "clip" + std::to_string(i) + ".mp4");
    if (!fs::exists(file)) {
      fs::create_directories(file.parent_path());
      if (i % 2) {
        make({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(300 + i) + ":duration=1", file.string()});
      } else {
        make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i",
              "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
              "-shortest", file.string()});
      }
    }
    files.push_back(file.string());
  }
  const ProjectData project = new_project("Import bench");
  const fs::path pictures = g_root / "direct-pictures";
  fs::create_directories(pictures);

  // The bare commands run before and after the import, and count half each,
  // so a change of machine load during the run weighs on both sides alike.
  auto run_direct = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      const auto probe = run_process("/usr/bin/ffprobe", build_probe_args(files[i]));
      if (!probe.ok()) state.SkipWithError("probe failed");
      const std::string n = std::to_string(i);
      if (i % 2 == 0) {
        run_ok("/usr/bin/ffmpeg", build_frame_args(files[i], (pictures / (n + ".jpg")).string(), 250000, 320));
      }
      run_ok("/usr/bin/ffmpeg", build_waveform_args(files[i], (pictures / (n + ".png")).string()));
    }
    return seconds_since(start);
  };
  double direct_s = 0, import_s = 0;
  for (auto _ : state) {
    direct_s += run_direct() / 2;
    const auto start = std::chrono::steady_clock::now();
    if (!run_import_media_job(project.path, files).ok()) state.SkipWithError("import failed");
    const double took = seconds_since(start);
    import_s += took;
    state.SetIterationTime(took);
    direct_s += run_direct() / 2;
  }
  state.counters["direct_s"] = direct_s / state.iterations();
  state.counters["import_s"] = import_s / state.iterations();
  state.counters["ratio"] = import_s / direct_s;
}
BENCHMARK(BM_ImportOverhead)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// import_media of 40 files (20 s, 1080p, H.264 + AAC) in one call, against
// the same probe and picture commands run one file after another, and eight
// files at a time (the floor on an eight-core machine). The bare commands
// run before and after the import and count half each, so a change of
// machine load during the run weighs on every side alike.
void BM_ManyFilesImport(benchmark::State& state) {
  const fs::path made = g_root / "many" / "source.mp4";
  if (!fs::exists(made)) {
    fs::create_directories(made.parent_path());
    make({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
          "aac", "-shortest", made.string()});
  }
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    const fs::path file = g_root / "many" / ("take" + std::to_string(i) + ".mp4");
    if (!fs::exists(file)) fs::copy_file(made, file);
    files.push_back(file.string());
  }
  const ProjectData project = new_project("Many files bench");
  const fs::path pictures = g_root / "many-pictures";
  fs::create_directories(pictures);
  auto one_file = [&](size_t i) {
    const std::string n = std::to_string(i);
    const auto probe = run_process("/usr/bin/ffprobe", build_probe_args(files[i]));
    if (!probe.ok()) state.SkipWithError("probe failed");
    run_ok("/usr/bin/ffmpeg", build_frame_args(files[i], (pictures / (n + ".jpg")).string(), 250000, 320));
    run_ok("/usr/bin/ffmpeg", build_waveform_args(files[i], (pictures / (n + ".png")).string()));
  };
  auto run_direct = [&](size_t at_once) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < at_once; ++w) {
      workers.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < files.size();) one_file(i);
      });
    }
    for (std::thread& worker : workers) worker.join();
    return seconds_since(start);
  };
  double sequential_s = 0, eight_s = 0, import_s = 0;
  for (auto _ : state) {
    sequential_s += run_direct(1) / 2;
    eight_s += run_direct(8) / 2;
    const auto start = std::chrono::steady_clock::now();
    if (!run_import_media_job(project.path, files).ok()) state.SkipWithError("import failed");
    const double took = seconds_since(start);
    import_s += took;
    state.SetIterationTime(took);
    eight_s += run_direct(8) / 2;
    sequential_s += run_direct(1) / 2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sequential_s"] = sequential_s / n;
  state.counters["eight_at_once_s"] = eight_s / n;
  state.counters["import_s"] = import_s / n;
  state.counters["import_per_sequential"] = import_s / sequential_s;
  state.counters["import_per_eight"] = import_s / eight_s;  // goal: 1.3 at most
}
BENCHMARK(BM_ManyFilesImport)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A folder of tool scripts named by KORVANE_FFMPEG_DIR while it lives.
struct ScriptedTools {
  fs::path dir;
  explicit ScriptedTools(const std::string& name) : dir(g_root / name) {
    fs::create_directories(dir);
    setenv("KORVANE_FFMPEG_DIR", dir.c_str(), 1);
  }
  ~ScriptedTools() { unsetenv("KORVANE_FFMPEG_DIR"); }
  void script(const std::string& tool, const std::string& body) const {
    std::ofstream(dir / tool) << "#!/bin/sh\n" << body << "\n";
    ::chmod((dir / tool).c_str(), 0755);
  }
};

// A batch of 200 files whose 24th entry is a folder: answered before any
// tool reads the other 199.
void BM_FailingBatchImport(benchmark::State& state) {
  const fs::path film = g_root / "batch" / "film.mp4";
  if (!fs::exists(film)) {
    fs::create_directories(film.parent_path());
    make({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
          "aac", "-shortest", film.string()});
    fs::create_directories(g_root / "batch" / "folder.mp4");
  }
  std::vector<std::string> files(200, film.string());
  files[23] = (g_root / "batch" / "folder.mp4").string();
  const ProjectData project = new_project("Failing batch bench");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (run_import_media_job(project.path, files).ok()) state.SkipWithError("the import did not fail");
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_FailingBatchImport)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// An import of one file whose prober, once done, leaves a helper behind
// that holds its output pipes for 60 s, with the default stall bound: the
// answer comes with the tools' own time, not the helper's.
void BM_ToolLeavingAPipeHoldingHelper(benchmark::State& state) {
  const fs::path film = g_root / "helper.mp4";
  if (!fs::exists(film)) {
    make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p", film.string()});
  }
  const ScriptedTools tools("helper-tools");
  tools.script("ffprobe", "/usr/bin/ffprobe \"$@\"; code=$?; sleep 60 & exit $code");
  tools.script("ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
  const ProjectData project = new_project("Helper bench");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!run_import_media_job(project.path, {film.string()}).ok()) state.SkipWithError("import failed");
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_ToolLeavingAPipeHoldingHelper)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The waveform of a 40-minute FLAC made by ffmpeg behind a launcher that
// runs it as its child and waits, silent, with a 2 s stall bound: made,
// however long it takes (waveform_made 1), not ended.
void BM_LauncherRunLongJob(benchmark::State& state) {
  const fs::path flac = g_root / "long.flac";
  if (!fs::exists(flac)) make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2400", flac.string()});
  const ScriptedTools tools("launcher-tools");
  tools.script("ffprobe", "/usr/bin/ffprobe \"$@\"; exit $?");
  tools.script("ffmpeg", "/usr/bin/ffmpeg \"$@\"; exit $?");
  setenv("KORVANE_TOOL_STALL_SECONDS", "2", 1);
  const ProjectData project = new_project("Launcher bench");
  bool made = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto imported = run_import_media_job(project.path, {flac.string()});
    state.SetIterationTime(seconds_since(start));
    made = imported.ok() && !imported->media.empty() && imported->media.back().waveform_path.has_value();
  }
  unsetenv("KORVANE_TOOL_STALL_SECONDS");
  state.counters["waveform_made"] = made ? 1 : 0;
}
BENCHMARK(BM_LauncherRunLongJob)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A still that is already cached answers without starting ffmpeg: the tool
// here logs every start, and the count is reported.
void BM_CachedPreviewFrame(benchmark::State& state) {
  // The framework may call this several times; the still is rendered once.
  static const fs::path log = [] {
    const fs::path tools = g_root / "logged-tools";
    fs::create_directories(tools);
    {
      std::ofstream script(tools / "ffmpeg");
      script << "#!/bin/sh\necho run >> '" << (tools / "ffmpeg.log").string() << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
    }
    ::chmod((tools / "ffmpeg").c_str(), 0755);
    make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p", (g_root / "preview.mp4").string()});
    return tools / "ffmpeg.log";
  }();
  setenv("KORVANE_FFMPEG_DIR", log.parent_path().c_str(), 1);
  const std::string source = g_root / "preview.mp4";
  if (!render_preview_frame_file("bench", "m1", source, 500000).ok()) state.SkipWithError("render failed");
  for (auto _ : state) {
    auto frame = render_preview_frame_file("bench", "m1", source, 555555);
    benchmark::DoNotOptimize(frame);
  }
  std::ifstream in(log);
  int runs = 0;
  for (std::string line; std::getline(in, line);) ++runs;
  state.counters["ffmpeg_runs"] = runs;
  unsetenv("KORVANE_FFMPEG_DIR");
}
BENCHMARK(BM_CachedPreviewFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "korvane-media-bench-XXXXXX").string();
  g_root = mkdtemp(pattern.data());
  setenv("LOCALAPPDATA", (g_root / "data").c_str(), 1);
  setenv("USERPROFILE", (g_root / "profile").c_str(), 1);
  unsetenv("KORVANE_FFMPEG_DIR");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
