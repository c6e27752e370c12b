// Saving and opening the large project through the project store, against
// the floor of plain SQLite: one bulk insert of the same rows in one
// transaction with prepared statements, and one plain SELECT of them.
// OpenAgainstFloor and SaveAgainstFloor print the work, its floor (SELECT
// plus writing the answer; fresh bulk insert) and their ratio, measured in
// the same loop; the other benchmarks show the parts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "large_project.h"
#include "project/record_json.h"
#include "project/storage/project_backups.h"
#include "project/storage/project_file_access.h"
#include "project/storage/project_store.h"
#include "project/storage/settings_store.h"
#include "support/json_write.h"

namespace {

namespace fs = std::filesystem;
using korvane::ProjectData;

fs::path g_root;

const ProjectData& large_project() {
  static const ProjectData project = [] {
    ProjectData p = korvane::bench::make_large_project();
    p.path = (g_root / "Large.korvane").string();
    return p;
  }();
  return project;
}

// The properties texts as the save writes them, made once: the floor
// measures SQLite alone.
const std::vector<std::string>& properties_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const auto& clip : large_project().clips) {
      out.push_back(clip.properties.text());
    }
    return out;
  }();
  return texts;
}

int64_t file_size(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    abort();
  }
}

void bind_text(sqlite3_stmt* s, int i, const std::string& t) { sqlite3_bind_text(s, i, t.data(), (int)t.size(), SQLITE_STATIC); }
void bind_opt(sqlite3_stmt* s, int i, const std::optional<std::string>& t) {
  if (t) bind_text(s, i, *t); else sqlite3_bind_null(s, i);
}
void bind_opt(sqlite3_stmt* s, int i, const std::optional<int64_t>& v) {
  if (v) sqlite3_bind_int64(s, i, *v); else sqlite3_bind_null(s, i);
}
void step_reset(sqlite3* db, sqlite3_stmt* s) {
  check(sqlite3_step(s), db);
  sqlite3_reset(s);
}

// Plain SQLite: every row inserted in one transaction with prepared
// statements, into a fresh file (`rewrite` false) or, like a save, into the
// existing file after deleting its rows with foreign keys enforced.
void floor_insert(const std::string& path, bool rewrite = false) {
  if (!rewrite) ::unlink(path.c_str());
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  {
    auto connection = korvane::storage::Connection(db);
    if (!korvane::ensure_schema(connection).ok()) abort();
    if (!rewrite) check(sqlite3_exec(db, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr), db);
    const ProjectData& p = large_project();
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    if (rewrite) {
      check(sqlite3_exec(db,
                         "DELETE FROM project_metadata; DELETE FROM markers; DELETE FROM clips; DELETE FROM tracks;"
                         "DELETE FROM media_items; DELETE FROM sequences",
                         nullptr, nullptr, nullptr),
            db);
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO project_metadata VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &s, nullptr);
    const auto& m = p.metadata;
    bind_text(s, 1, m.id); bind_text(s, 2, m.name); bind_text(s, 3, m.created_at); bind_text(s, 4, m.modified_at);
    sqlite3_bind_int64(s, 5, m.width); sqlite3_bind_int64(s, 6, m.height); sqlite3_bind_int64(s, 7, m.frame_rate_num);
    sqlite3_bind_int64(s, 8, m.frame_rate_den); bind_text(s, 9, m.aspect_ratio); bind_text(s, 10, m.background_color);
    sqlite3_bind_int64(s, 11, 0); bind_opt(s, 12, m.thumbnail_path); sqlite3_bind_int64(s, 13, 1);
    step_reset(db, s);
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "INSERT INTO sequences VALUES (?,?,?,?,?,?,?,?)", -1, &s, nullptr);
    for (const auto& q : p.sequences) {
      bind_text(s, 1, q.id); bind_text(s, 2, q.name); sqlite3_bind_int64(s, 3, q.width); sqlite3_bind_int64(s, 4, q.height);
      sqlite3_bind_int64(s, 5, q.frame_rate_num); sqlite3_bind_int64(s, 6, q.frame_rate_den);
      sqlite3_bind_int64(s, 7, q.duration_us); bind_text(s, 8, q.background_color);
      step_reset(db, s);
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "INSERT INTO tracks VALUES (?,?,?,?,?,?,?,?,?)", -1, &s, nullptr);
    for (const auto& t : p.tracks) {
      bind_text(s, 1, t.id); bind_text(s, 2, t.sequence_id); bind_text(s, 3, t.name);
      sqlite3_bind_text(s, 4, korvane::to_text(t.kind), -1, SQLITE_STATIC); sqlite3_bind_int64(s, 5, t.index);
      sqlite3_bind_int64(s, 6, t.locked); sqlite3_bind_int64(s, 7, t.muted); sqlite3_bind_int64(s, 8, t.visible);
      sqlite3_bind_int64(s, 9, t.height);
      step_reset(db, s);
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "INSERT INTO media_items VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &s, nullptr);
    for (const auto& i : p.media) {
      bind_text(s, 1, i.id); bind_text(s, 2, i.name); bind_text(s, 3, i.source_path);
      sqlite3_bind_text(s, 4, korvane::to_text(i.kind), -1, SQLITE_STATIC); sqlite3_bind_int64(s, 5, i.duration_us);
      bind_opt(s, 6, i.width); bind_opt(s, 7, i.height); bind_opt(s, 8, i.frame_rate); bind_opt(s, 9, i.codec);
      bind_opt(s, 10, i.audio_channels); bind_opt(s, 11, i.thumbnail_path); bind_opt(s, 12, i.waveform_path);
      sqlite3_bind_int64(s, 13, i.missing); bind_text(s, 14, i.created_at);
      step_reset(db, s);
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "INSERT INTO clips VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &s, nullptr);
    const auto& texts = properties_texts();
    for (size_t k = 0; k < p.clips.size(); ++k) {
      const auto& c = p.clips[k];
      bind_text(s, 1, c.id); bind_text(s, 2, c.sequence_id); bind_text(s, 3, c.track_id); bind_opt(s, 4, c.media_id);
      bind_text(s, 5, c.name); sqlite3_bind_text(s, 6, korvane::to_text(c.kind), -1, SQLITE_STATIC);
      sqlite3_bind_int64(s, 7, c.start_us); sqlite3_bind_int64(s, 8, c.duration_us);
      sqlite3_bind_int64(s, 9, c.source_in_us); sqlite3_bind_int64(s, 10, c.source_duration_us);
      sqlite3_bind_int64(s, 11, c.enabled); bind_opt(s, 12, c.linked_clip_id); bind_text(s, 13, texts[k]);
      step_reset(db, s);
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "INSERT INTO markers VALUES (?,?,?,?,?)", -1, &s, nullptr);
    for (const auto& mk : p.markers) {
      bind_text(s, 1, mk.id); bind_text(s, 2, mk.sequence_id); sqlite3_bind_int64(s, 3, mk.time_us);
      bind_text(s, 4, mk.name); bind_text(s, 5, mk.color);
      step_reset(db, s);
    }
    sqlite3_finalize(s);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
}

// Plain SQLite: every row of the seven queries stepped through, each column read.
int64_t floor_select(const std::string& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  const char* queries[] = {
      "SELECT * FROM project_metadata LIMIT 1", "SELECT * FROM sequences ORDER BY rowid",
      "SELECT * FROM tracks ORDER BY sort_index", "SELECT * FROM media_items ORDER BY created_at",
      "SELECT * FROM clips ORDER BY start_us", "SELECT * FROM markers ORDER BY time_us",
      "SELECT settings_json FROM project_settings WHERE id = 1"};
  int64_t bytes = 0;
  for (const char* q : queries) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, q, -1, &s, nullptr), db);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const int n = sqlite3_column_count(s);
      for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(s, i) == SQLITE_TEXT) {
          std::string text(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
          bytes += static_cast<int64_t>(text.size());
        } else {
          bytes += sqlite3_column_int64(s, i);
        }
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return bytes;
}

void SaveProjectFile(benchmark::State& state) {
  const ProjectData& p = large_project();
  for (auto _ : state) {
    if (!korvane::save_project_file(p).ok()) state.SkipWithError("save failed");
  }
  state.counters["file_bytes"] = static_cast<double>(file_size(p.path));
}

void FloorBulkInsert(benchmark::State& state) {
  const std::string path = (g_root / "Floor.korvane").string();
  properties_texts();
  for (auto _ : state) floor_insert(path);
  state.counters["file_bytes"] = static_cast<double>(file_size(path));
}

void FloorRewriteInPlace(benchmark::State& state) {
  const std::string path = (g_root / "Floor.korvane").string();
  properties_texts();
  floor_insert(path);
  for (auto _ : state) floor_insert(path, true);
}

// The JSON share of a save and an open: writing and parsing every clip's properties.
void PropertiesWriteOnly(benchmark::State& state) {
  for (auto _ : state) {
    size_t bytes = 0;
    std::string text;
    for (const auto& clip : large_project().clips) {
      text.clear();
      korvane::json::write_value(text, clip.properties.value());
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void PropertiesParseAndFree(benchmark::State& state) {
  const auto& texts = properties_texts();
  for (auto _ : state) {
    std::vector<nlohmann::json> values;
    values.reserve(texts.size());
    for (const auto& text : texts) values.push_back(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(values);
  }
}

void BackupProjectFile(benchmark::State& state) {
  const ProjectData& p = large_project();
  if (!korvane::save_project_file(p, false).ok()) state.SkipWithError("save failed");
  for (auto _ : state) {
    if (!korvane::backup_project_file(p.path, p.metadata.id).ok()) state.SkipWithError("backup failed");
  }
}

void OpenProjectWithResponse(benchmark::State& state) {
  const ProjectData& p = large_project();
  if (!korvane::save_project_file(p, false).ok()) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = korvane::load_project_file(p.path);
    if (!loaded.ok()) state.SkipWithError("load failed");
    std::string body = korvane::project_response_body(*loaded);
    benchmark::DoNotOptimize(body);
  }
}

void FloorSelect(benchmark::State& state) {
  const std::string path = (g_root / "Floor.korvane").string();
  floor_insert(path);
  for (auto _ : state) benchmark::DoNotOptimize(floor_select(path));
}

void ResponseBodyOnly(benchmark::State& state) {
  const ProjectData& p = large_project();
  for (auto _ : state) {
    std::string body = korvane::project_response_body(p);
    benchmark::DoNotOptimize(body);
  }
}

double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pages this thread has faulted in so far: fresh memory costs a fault per
// page on first touch, dear on a virtual machine, so the counts say how much
// of a time is spent making memory rather than working in it.
long page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

struct Runs {
  std::vector<double> cpu, wall;
  std::vector<long> faults;
  size_t fastest() const { return static_cast<size_t>(std::min_element(cpu.begin(), cpu.end()) - cpu.begin()); }
};

// Runs the measured work and its floor in turn in every iteration, so both
// meet the same load of a busy machine, and reports the fastest time of
// each, in CPU time (the work itself) and wall time (with the waits for the
// disk), their ratios, and the pages the fastest run faulted in. Which of
// the two goes first alternates: the second finds the memory the first
// freed and faults in fewer fresh pages.
template <class Measured, class Floor>
void against_floor(benchmark::State& state, Measured&& measured, Floor&& floor) {
  Runs work, base;
  const auto timed = [](auto&& run, Runs& runs) {
    const double c0 = thread_cpu_ms(), w0 = wall_ms();
    const long f0 = page_faults();
    run();
    runs.cpu.push_back(thread_cpu_ms() - c0);
    runs.wall.push_back(wall_ms() - w0);
    runs.faults.push_back(page_faults() - f0);
  };
  bool measured_first = true;
  for (auto _ : state) {
    if (measured_first) timed(measured, work);
    timed(floor, base);
    if (!measured_first) timed(measured, work);
    measured_first = !measured_first;
  }
  const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  state.counters["cpu_ms"] = least(work.cpu);
  state.counters["floor_cpu_ms"] = least(base.cpu);
  state.counters["cpu_ratio"] = least(work.cpu) / least(base.cpu);
  state.counters["wall_ms"] = least(work.wall);
  state.counters["floor_wall_ms"] = least(base.wall);
  state.counters["wall_ratio"] = least(work.wall) / least(base.wall);
  state.counters["faults"] = static_cast<double>(work.faults[work.fastest()]);
  state.counters["floor_faults"] = static_cast<double>(base.faults[base.fastest()]);
}

// Opening and answering against the plain SELECT of the same rows plus
// writing the answer of the project in memory.
void OpenAgainstFloor(benchmark::State& state) {
  const ProjectData& p = large_project();
  const std::string floor_path = (g_root / "Floor.korvane").string();
  if (!korvane::save_project_file(p, false).ok()) state.SkipWithError("save failed");
  floor_insert(floor_path);
  against_floor(
      state,
      [&] {
        auto loaded = korvane::load_project_file(p.path);
        if (!loaded.ok()) state.SkipWithError("load failed");
        std::string body = korvane::project_response_body(*loaded);
        benchmark::DoNotOptimize(body);
      },
      [&] {
        benchmark::DoNotOptimize(floor_select(floor_path));
        std::string body = korvane::project_response_body(p);
        benchmark::DoNotOptimize(body);
      });
}

// Saving over the stored project against one bulk insert into a fresh file.
void SaveAgainstFloor(benchmark::State& state) {
  const ProjectData& p = large_project();
  const std::string floor_path = (g_root / "Floor.korvane").string();
  properties_texts();
  if (!korvane::save_project_file(p, false).ok()) state.SkipWithError("save failed");
  against_floor(
      state,
      [&] {
        if (!korvane::save_project_file(p).ok()) state.SkipWithError("save failed");
      },
      [&] { floor_insert(floor_path); });
}

BENCHMARK(OpenAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(SaveAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SaveProjectFile)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(FloorBulkInsert)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(FloorRewriteInPlace)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(PropertiesWriteOnly)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(PropertiesParseAndFree)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BackupProjectFile)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(OpenProjectWithResponse)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(FloorSelect)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(ResponseBodyOnly)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/korvane-storage-bench-XXXXXX";
  g_root = ::mkdtemp(pattern);
  ::setenv("LOCALAPPDATA", (g_root / "local").c_str(), 1);
  ::setenv("USERPROFILE", (g_root / "profile").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
