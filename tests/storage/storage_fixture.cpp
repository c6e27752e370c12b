/*
 * Builds the project data, database states and disk conditions that storage tests start from. The
 * sample project exists only in memory, while the SQL helper edits a database file by feeding a
 * script to the sqlite3 tool through the shell helper. Two helpers fork a child that ends without
 * cleaning up, so the file is left as an interrupted writer leaves it; the parent waits for the
 * child before going on. The small disk mounts a tmpfs and unmounts it on destruction.
 */
#include "storage_fixture.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

namespace korvane::storage_test {

// The rows refer to each other by id: tracks to sequences, clips to sequences, tracks and media. A
// changed id must be changed everywhere it is used.
ProjectData sample_project(const std::string& path, const std::string& media_dir) {
  ProjectData p;
  p.path = path;
  p.metadata = {"proj-1", "Demo", "2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z", 1920, 1080, 30000, 1001,
                "16:9", "#101010", 0, std::string("/thumbs/p.png"), 7};
  p.active_sequence_id = "seq-a";
  p.sequences = {{"seq-a", "Main", 1920, 1080, 30, 1, 5000000, "#000000"},
                 {"seq-b", "Alt", 1280, 720, 25, 1, 0, "#ffffff"}};
  p.tracks = {{"trk-1", "seq-a", "Video 1", TrackKind::Video, 0, false, false, true, 72},
              {"trk-2", "seq-a", "Audio 1", TrackKind::Audio, 1, true, true, false, 58},
              {"trk-3", "seq-b", "Text", TrackKind::Caption, 2, false, false, true, 54}};
  MediaItem video{"med-1", "clip", media_dir + "/clip.mp4", MediaKind::Video, 4000000, 1920, 1080,
                  std::string("30000/1001"), std::string("h264"), 2, std::string("/t/1.png"),
                  std::string("/w/1.png"), false, "2024-01-01T00:00:00Z"};
  // The audio item leaves the size, frame rate and image fields empty, so absent optional values
  // are covered beside the filled ones of the video item.
  MediaItem audio{"med-2", "song", media_dir + "/song.wav", MediaKind::Audio, 9000000, std::nullopt,
                  std::nullopt, std::nullopt, std::string("pcm_s16le"), 1, std::nullopt, std::nullopt, false,
                  "2024-01-01T00:00:01Z"};
  p.media = {video, audio};
  // The keys are out of alphabetical order and the values mix integers, a fraction, text, null and
  // a boolean at two levels. The link to clip-2 goes one way only.
  Clip c1{"clip-1", "seq-a", "trk-1", std::string("med-1"), "clip", ClipKind::Video, 0, 2000000, 100, 2000000,
          true, std::string("clip-2"), JsonValue::parse(R"({"zeta":1,"alpha":{"y":[1,2.5,"x"],"b":null},"mid":true})")};
  Clip c2{"clip-2", "seq-a", "trk-2", std::string("med-2"), "song", ClipKind::Audio, 1000000, 3000000, 0,
          3000000, false, std::nullopt, JsonValue::object()};
  Clip c3{"clip-3", "seq-b", "trk-3", std::nullopt, "Hello", ClipKind::Caption, 2500000, 1500000, 0, 1500000,
          true, std::nullopt, JsonValue::parse(R"({"text":"Hello"})")};
  p.clips = {c1, c2, c3};
  p.markers = {{"mk-1", "seq-a", 100, "Start", "#ff0000"}, {"mk-2", "seq-b", 200, "End", "#00ff00"}};
  p.settings = JsonValue::parse(R"({"timelineZoom":0.5,"proxyMode":"off"})");
  return p;
}

size_t count_files(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty range, so the result is 0 instead
  // of an exception. Subfolders count as entries but are not entered.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string run_capture(const std::string& command) {
  // The deleter runs pclose, which waits for the command, so it has finished by the time the
  // caller gets the text. Its exit status is not reported.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

void sql(const std::string& path, const std::string& statement) {
  // Passing the statement in a file spares it from shell quoting; only the path is quoted, so it
  // must not contain a single quote.
  const std::string script = path + ".sql";
  testkit::write_file(script, statement);
  const std::string out = run_capture("sqlite3 '" + path + "' < '" + script + "' 2>&1");
  fs::remove(script);
  // Error output is merged in, so silence means success. A SELECT that prints rows would fail here
  // too.
  ASSERT_EQ(out, "") << statement;
}

void leave_hot_journal(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    // _exit skips exit handlers and stream flushing, which belong to the parent's test run. Codes
    // 1 and 2 tell a failed open from a failed script.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ::_exit(1);
    // A small page cache makes SQLite write changed pages into the file
    // (after syncing the journal) before the transaction ends.
    const char* script =
        "PRAGMA cache_size = 2; BEGIN; UPDATE project_metadata SET name = 'half-written';"
        "DELETE FROM clips; CREATE TABLE filler(x);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64) "
        "INSERT INTO filler SELECT randomblob(3000) FROM n;";
    // The script has no COMMIT, so success leaves the transaction open. Its 64 rows of 3000 bytes,
    // 192000 in total, far exceed the two cached pages.
    if (sqlite3_exec(db, script, nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(2);
    ::_exit(0);  // no ROLLBACK, no close: as if killed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The printed status is the raw one: exit code 2 shows as 512.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string journal = testkit::read_file(journal_of(path));
  ASSERT_FALSE(journal.empty());
  // A journal whose header starts with zero is not hot and would not be rolled back. It is read as
  // plain bytes because opening the database would trigger the rollback.
  ASSERT_NE(journal[0], '\0');
}

void run_and_kill(const std::function<void()>& work, useconds_t delay_us) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Work runs on a copy of memory, so the parent sees only its effects on files. If it finishes
    // early, the child exits and stays unreaped until waitpid, so the kill cannot hit another
    // process.
    work();
    ::_exit(0);
  }
  ::usleep(delay_us);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

SmallDisk::SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder) {
  fs::create_directories(folder_);
  // A refused mount is recorded, not raised, so tests must ask mounted() first. A size of 64k
  // gives the options size=64k,mode=0755.
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // A lazy unmount detaches the folder even while files on it are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::remount(const std::string& options) {
  // Read-only is a mount flag, so "ro" sends no option text; other text goes to tmpfs as options,
  // and leaving out the flag makes the disk writable again.
  return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | (options == "ro" ? MS_RDONLY : 0),
                             options == "ro" ? nullptr : options.c_str()) == 0;
}

}  // namespace korvane::storage_test
