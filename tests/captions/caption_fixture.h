// Shared pieces of the caption tests: an application handle that records
// progress events, projects with audio clips, tones made with the real
// ffmpeg, the scripted stand-in recogniser and the real whisper-cli.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "captions/progress.h"
#include "captions/records.h"
#include "host/app_handle.h"
#include "project/record_json.h"
#include "support/process.h"
#include "testkit/testkit.h"

namespace korvane::captiontest {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordingApp : public AppHandle {
 public:
  fs::path resources;
  bool open_devtools() override { return false; }
  void emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload_json});
  }
  fs::path resource_dir() const override { return resources; }

  struct Event {
    std::string name;
    std::string payload;
  };
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads as parsed JSON, in arrival order.
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const Event& e : events()) out.push_back(json::parse(e.payload));
    return out;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const json& p : progress()) out.push_back(p["phase"].get<std::string>() + " " + std::to_string(p["percentage"].get<int64_t>()));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline ProcessOutput run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  auto out = run_process("/usr/bin/ffmpeg", full);
  EXPECT_TRUE(out.ok());
  return out.ok() ? std::move(out).value() : ProcessOutput{};
}

// A sine tone WAV (44.1 kHz mono unless told otherwise).
inline void make_tone(const fs::path& path, double seconds, int frequency, int rate = 44100) {
  const auto out = run_ffmpeg({"-f", "lavfi", "-i",
                               "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds) +
                                   ":sample_rate=" + std::to_string(rate),
                               "-ac", "1", path.string()});
  ASSERT_TRUE(out.succeeded()) << out.stderr_bytes;
}

// Spoken English, made by espeak-ng (a WAV of about three seconds).
inline void make_speech(const fs::path& path) {
  auto out = run_process("/usr/bin/espeak-ng",
                         {"-w", path.string(), "Hello there. This is a short test of the caption maker."});
  ASSERT_TRUE(out.ok()) << "espeak-ng cannot run: " << error_text(out.error());
  ASSERT_TRUE(out->succeeded()) << out->stderr_bytes;
}

// Waits until `done` holds, at most `limit`; false when it never did.
template <class Condition>
bool wait_until(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What the real recogniser's progress must look like: events arrived in
// the recognition phase, and the last one is the finished job at 100.
inline void expect_progress_to_the_end(const std::vector<json>& progress) {
  ASSERT_FALSE(progress.empty()) << "no progress arrived";
  int transcribing = 0;
  for (const json& p : progress) transcribing += p["phase"] == "Transcribing";
  EXPECT_GE(transcribing, 2) << "no progress line of the recogniser was recognised";
  EXPECT_EQ(progress.back()["phase"], "Complete");
  EXPECT_EQ(progress.back()["percentage"], 100);
}

inline void make_silent_video(const fs::path& path, double seconds) {
  const auto out = run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=" + std::to_string(seconds),
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
  ASSERT_TRUE(out.succeeded()) << out.stderr_bytes;
}

// 16-bit samples of a WAV file's data chunk.
inline std::vector<int16_t> wav_samples(const fs::path& path) {
  const std::string bytes = testkit::read_file(path);
  std::vector<int16_t> samples;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id = bytes.substr(pos, 4);
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (id == "data") {
      samples.resize(std::min<size_t>(size, bytes.size() - pos - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + pos + 8, samples.size() * 2);
      return samples;
    }
    pos += 8 + size + (size & 1);
  }
  return samples;
}

// A project with one sequence, one video and one audio track, and the
// given clips and media.
inline ProjectData project_with(std::vector<MediaItem> media, std::vector<Clip> clips, int64_t duration_us = 0) {
  ProjectData p;
  p.path = "/tmp/captions-test.korvane";
  p.metadata.id = "3f0c2a1e-5b7d-4c89-9a61-0d2e4f6a8b10";
  p.metadata.name = "Interview";
  p.metadata.created_at = "2026-12-17T00:00:00Z";
  p.metadata.modified_at = "2026-12-17T00:00:00Z";
  p.metadata.width = 1920;
  p.metadata.height = 1080;
  p.metadata.frame_rate_num = 30;
  p.metadata.frame_rate_den = 1;
  p.metadata.aspect_ratio = "16:9";
  p.metadata.background_color = "#000000";
  p.metadata.duration_us = duration_us;
  p.metadata.schema_version = 1;
  p.active_sequence_id = "seq-1";
  Sequence seq;
  seq.id = "seq-1";
  seq.name = "Main";
  p.sequences.push_back(seq);
  for (auto [id, kind] : {std::pair{"track-v", TrackKind::Video}, std::pair{"track-a", TrackKind::Audio},
                          std::pair{"track-c", TrackKind::Caption}}) {
    Track t;
    t.id = id;
    t.sequence_id = "seq-1";
    t.name = id;
    t.kind = kind;
    p.tracks.push_back(t);
  }
  p.media = std::move(media);
  p.clips = std::move(clips);
  p.settings = json::object();
  return p;
}

inline MediaItem media_item(const std::string& id, const fs::path& path, MediaKind kind = MediaKind::Audio,
                            std::optional<int64_t> channels = 1) {
  MediaItem m;
  m.id = id;
  m.name = path.filename().string();
  m.source_path = path.string();
  m.kind = kind;
  m.audio_channels = channels;
  m.created_at = "2026-12-17T00:00:00Z";
  return m;
}

inline Clip clip(const std::string& id, const std::string& media_id, int64_t start_us, int64_t duration_us,
                 ClipKind kind = ClipKind::Audio, const std::string& track = "track-a") {
  Clip c;
  c.id = id;
  c.sequence_id = "seq-1";
  c.track_id = track;
  c.media_id = media_id;
  c.name = id;
  c.kind = kind;
  c.start_us = start_us;
  c.duration_us = duration_us;
  c.source_duration_us = duration_us;
  c.properties = json::object();
  return c;
}

inline std::string project_json(const ProjectData& project) {
  std::string out;
  write_project_data(out, project);
  return out;
}

// What the scripted stand-in tool does (see stand_in_whisper.sh).
struct StandInScript {
  std::string stdout_bytes = {};  // each stream's bytes, as they are
  std::string stderr_bytes = {};
  size_t fill = 0;           // more filler bytes on stderr
  int sleep_seconds = 0;
  std::optional<std::string> json = {};  // written to <-of>.json
  int exit_code = 0;
  int signal = 0;            // ends with this signal instead
};

// Installs the stand-in as `whisper-cli` (or another tool name) in `dir`
// with its script; KORVANE_FFMPEG_DIR pointed at `dir` makes the host run it.
inline void install_stand_in(const fs::path& dir, const StandInScript& script,
                             const std::string& name = "whisper-cli") {
  const fs::path tool = dir / name;
  fs::copy_file(fs::path(KORVANE_SOURCE_DIR) / "tests/captions/stand_in_whisper.sh", tool,
                fs::copy_options::overwrite_existing);
  fs::permissions(tool, fs::perms::owner_all);
  for (const char* file : {"stdout.txt", "stderr.txt", "fill", "sleep", "output.json", "exit", "signal", "args.log", "pid"}) {
    fs::remove(dir / file);
  }
  if (!script.stdout_bytes.empty()) testkit::write_file(dir / "stdout.txt", script.stdout_bytes);
  if (!script.stderr_bytes.empty()) testkit::write_file(dir / "stderr.txt", script.stderr_bytes);
  if (script.fill) testkit::write_file(dir / "fill", std::to_string(script.fill));
  if (script.sleep_seconds) testkit::write_file(dir / "sleep", std::to_string(script.sleep_seconds));
  if (script.json) testkit::write_file(dir / "output.json", *script.json);
  testkit::write_file(dir / "exit", std::to_string(script.exit_code));
  if (script.signal) testkit::write_file(dir / "signal", std::to_string(script.signal));
}

// The arguments the stand-in in `dir` was last started with.
inline std::vector<std::string> stand_in_args(const fs::path& dir) {
  std::vector<std::string> args;
  std::istringstream in(testkit::read_file(dir / "args.log"));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

// Whether a process of that id still exists (a zombie counts).
inline bool process_exists(const std::string& pid_text) {
  if (pid_text.empty()) return false;
  return ::kill(std::stoi(pid_text), 0) == 0;
}

inline std::optional<fs::path> real_whisper_cli() {
  std::vector<fs::path> candidates;
  if (const char* env = std::getenv("KORVANE_TEST_WHISPER_CLI")) candidates.emplace_back(env);
  candidates.push_back(fs::path(KORVANE_BINARY_DIR) / "binaries/whisper-cli");
  candidates.push_back(fs::path(KORVANE_SOURCE_DIR) / "build/binaries/whisper-cli");
  for (const fs::path& c : candidates) {
    struct stat st{};
    if (::stat(c.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) return c;
  }
  return std::nullopt;
}

}  // namespace korvane::captiontest
