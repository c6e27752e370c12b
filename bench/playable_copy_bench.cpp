// Playable copy benchmarks: what a GIF that describes huge frames costs
// before it is refused, a 30 s GIF with one odd frame delay, six GIFs asked
// for at once (and a small one beside the huge one), and, with
// KORVANE_BENCH_RF64=1, a 4.4 GB RF64 WAV's sound copy; and video copies of
// MPEG-2 and 4K HDR. The tools' peak memory is the largest resident size of
// any of their runs for the copy.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "media/playable_copy.h"
#include "media/tool_run.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

fs::path g_root;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void make(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  auto out = run_process("/usr/bin/ffmpeg", full);
  if (!out.ok() || !out->succeeded()) std::abort();
}

// The tools run through a launcher that writes each run's peak resident
// size (KB) to peaks.log; this is the largest since the last call.
double tools_peak_mb() {
  const fs::path log = g_root / "peaks.log";
  std::ifstream in(log);
  double peak = 0;
  for (double kb; in >> kb;) peak = std::max(peak, kb);
  std::error_code ignored;
  fs::remove(log, ignored);
  return peak / 1024.0;
}

void install_measured_tools() {
  const fs::path dir = g_root / "tools";
  fs::create_directories(dir);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    const fs::path script = dir / tool;
    std::ofstream(script) << "#!/bin/sh\nexec /usr/bin/time -f %M -a -o '" << (g_root / "peaks.log").string()
                          << "' /usr/bin/" << tool << " \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  ::setenv("KORVANE_FFMPEG_DIR", dir.c_str(), 1);
  // The launcher itself shows no progress of its own.
  ::setenv("KORVANE_TOOL_STALL_SECONDS", "600", 1);
}

Result<std::optional<fs::path>> copy_of(const fs::path& file) {
  auto source = OpenedSource::open(file.string());
  if (!source.ok()) return std::move(source).error();
  return playable_copy(*source);
}

// A fresh cache folder, so every run makes its copies.
void fresh_cache() {
  std::error_code ignored;
  fs::remove_all(g_root / "data", ignored);
}

std::string gif_bomb() {
  auto le16 = [](int v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  std::string gif = "GIF89a" + le16(8000) + le16(8000) + std::string("\x80\x00\x00", 3) +
                    std::string("\x00\x00\x00\xff\xff\xff", 6) + std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (int i = 0; i < 3000; ++i) {
    gif += std::string("\x21\xf9\x04\x00", 4) + le16(10) + std::string("\x00\x00", 2);
    gif += "\x2c" + le16(i % 8000) + le16(0) + le16(1) + le16(1) + std::string("\x00\x02\x02\x44\x01\x00", 6);
  }
  return gif + "\x3b";
}

fs::path bomb_file() {
  const fs::path bomb = g_root / "bomb.gif";
  if (!fs::exists(bomb)) std::ofstream(bomb, std::ios::binary) << gif_bomb();
  return bomb;
}

// 30 s of 480x270 at 10 frames a second; `odd` makes frame 100 last 11 cs.
fs::path thirty_second_gif(bool odd) {
  const fs::path gif = g_root / (odd ? "odd.gif" : "even.gif");
  if (!fs::exists(gif)) {
    make({"-f", "lavfi", "-i",
          std::string("testsrc2=size=480x270:rate=10:duration=30,settb=1/100,setpts='N*10") + (odd ? "+gte(N\\,100)" : "") + "'",
          "-fps_mode", "passthrough", "-enc_time_base", "1/100", gif.string()});
  }
  return gif;
}

void BM_GifBombRefused(benchmark::State& state) {
  const fs::path bomb = bomb_file();
  for (auto _ : state) {
    fresh_cache();
    tools_peak_mb();
    const auto start = std::chrono::steady_clock::now();
    auto copy = copy_of(bomb);
    state.counters["seconds"] = seconds_since(start);
    if (copy.ok()) state.SkipWithError("the bomb was copied");
  }
  state.counters["tools_peak_MB"] = tools_peak_mb();
}
BENCHMARK(BM_GifBombRefused)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThirtySecondGif(benchmark::State& state) {
  const fs::path gif = thirty_second_gif(state.range(0) != 0);
  for (auto _ : state) {
    fresh_cache();
    tools_peak_mb();
    const auto start = std::chrono::steady_clock::now();
    auto copy = copy_of(gif);
    state.counters["seconds"] = seconds_since(start);
    if (!copy.ok() || !*copy) {
      state.SkipWithError("no copy");
      return;
    }
    auto frames = run_process("/usr/bin/ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                                   "stream=nb_read_packets", "-of", "csv=p=0", (*copy)->string()});
    state.counters["frames"] = frames.ok() ? std::atof(frames->stdout_bytes.c_str()) : -1;
    state.counters["tools_peak_MB"] = tools_peak_mb();
  }
}
BENCHMARK(BM_ThirtySecondGif)->Arg(0)->Arg(1)->ArgName("odd")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Six different GIFs of 5 s asked for at once, as a project with six GIF
// layers does; with the huge one, a seventh beside them.
void BM_SixGifsAtOnce(benchmark::State& state) {
  std::vector<fs::path> gifs;
  for (int i = 0; i < 6; ++i) {
    const fs::path gif = g_root / ("six-" + std::to_string(i) + ".gif");
    if (!fs::exists(gif)) {
      make({"-f", "lavfi", "-i", "testsrc2=size=480x270:rate=10:duration=5,hue=h=" + std::to_string(i * 50), gif.string()});
    }
    gifs.push_back(gif);
  }
  const bool with_bomb = state.range(0) != 0;
  if (with_bomb) gifs.insert(gifs.begin(), bomb_file());
  for (auto _ : state) {
    fresh_cache();
    tools_peak_mb();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<double>> ready;
    for (const fs::path& gif : gifs) {
      ready.push_back(std::async(std::launch::async, [gif, start] {
        (void)copy_of(gif);
        return seconds_since(start);
      }));
    }
    for (size_t i = 0; i < ready.size(); ++i) state.counters["ready_" + std::to_string(i)] = ready[i].get();
    state.counters["tools_peak_MB"] = tools_peak_mb();
  }
}
BENCHMARK(BM_SixGifsAtOnce)->Arg(0)->Arg(1)->ArgName("bomb")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Video copies: a minute of NTSC MPEG-2 in a program stream, and 10 s of a
// 4K HLG phone clip (10-bit HEVC), against their length.
void BM_VideoCopy(benchmark::State& state) {
  const bool hdr = state.range(0) != 0;
  const fs::path file = g_root / (hdr ? "phone-hlg.mp4" : "camera.mpg");
  if (!fs::exists(file)) {
    if (hdr) {
      make({"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30:duration=10,format=gbrpf32le,zscale=tin=bt709:pin=bt709:"
            "min=gbr:rin=full:t=arib-std-b67:p=bt2020:m=2020_ncl:r=tv:npl=203,format=yuv420p10le",
            "-f", "lavfi", "-i", "sine=duration=10", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
            "log-level=error", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc",
            "-c:a", "aac", file.string()});
    } else {
      make({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001:duration=60,setsar=8/9", "-f", "lavfi", "-i",
            "sine=duration=60", "-c:v", "mpeg2video", "-b:v", "8M", "-c:a", "mp2", "-f", "vob", file.string()});
    }
  }
  for (auto _ : state) {
    fresh_cache();
    tools_peak_mb();
    const auto start = std::chrono::steady_clock::now();
    auto copy = copy_of(file);
    state.counters["seconds"] = seconds_since(start);
    if (!copy.ok() || !*copy) {
      state.SkipWithError(copy.ok() ? "played as it is" : error_text(copy.error()).c_str());
      return;
    }
    state.counters["copy_MB"] = static_cast<double>(fs::file_size(**copy)) / 1e6;
  }
  state.counters["source_seconds"] = hdr ? 10 : 60;
  state.counters["tools_peak_MB"] = tools_peak_mb();
}
BENCHMARK(BM_VideoCopy)->Arg(0)->Arg(1)->ArgName("hdr4k")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 3,800 s of 8 channels at 48 kHz in 24 bits: 4.38 GB of samples, past what
// the engine's WAV reader reaches.
void BM_Rf64SoundCopy(benchmark::State& state) {
  if (!std::getenv("KORVANE_BENCH_RF64")) {
    state.SkipWithError("set KORVANE_BENCH_RF64=1 (writes a 4.4 GB file)");
    return;
  }
  const fs::path wav = g_root / "long.wav";
  if (!fs::exists(wav)) {
    make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3800", "-af", "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0",
          "-c:a", "pcm_s24le", "-rf64", "auto", wav.string()});
  }
  for (auto _ : state) {
    fresh_cache();
    tools_peak_mb();
    const auto start = std::chrono::steady_clock::now();
    auto copy = copy_of(wav);
    state.counters["seconds"] = seconds_since(start);
    if (!copy.ok() || !*copy) {
      state.SkipWithError(copy.ok() ? "played as it is" : error_text(copy.error()).c_str());
      return;
    }
    auto length = run_process("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                                   (*copy)->string()});
    state.counters["copy_seconds_of_sound"] = length.ok() ? std::atof(length->stdout_bytes.c_str()) : -1;
    state.counters["copy_MB"] = static_cast<double>(fs::file_size(**copy)) / 1e6;
  }
  state.counters["tools_peak_MB"] = tools_peak_mb();
}
BENCHMARK(BM_Rf64SoundCopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/korvane-playable-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  g_root = pattern;
  ::setenv("LOCALAPPDATA", (g_root / "data").c_str(), 1);
  install_measured_tools();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(g_root, ignored);
  return 0;
}
