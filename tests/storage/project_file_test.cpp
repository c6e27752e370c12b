// Saving and loading project files: round trip, schema, column rules, failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "project/storage/project_file_access.h"
#include "project/storage/project_files.h"
#include "project/storage/project_store.h"
#include "project/storage/recent_projects.h"
#include "storage_fixture.h"

namespace korvane::storage_test {
namespace {

using ProjectFileTest = StorageTest;

// Runs the sqlite3 tool, so the result does not depend on the loader under test. The SQL goes
// through a file because its own quotes would clash with those of the shell; the path stands in
// single quotes and must not contain one.
std::string query(const std::string& path, const std::string& sql_text) {
  const std::string script = path + ".query.sql";
  testkit::write_file(script, sql_text);
  std::string out = run_capture("sqlite3 '" + path + "' < '" + script + "'");
  fs::remove(script);
  return out;
}

TEST_F(ProjectFileTest, RoundTripKeepsEveryFieldButTheSaveStamps) {
  const std::string path = project_path("Demo.korvane");
  // Both media files have to exist: the load marks absent ones as missing, and the comparison of
  // whole projects would then fail.
  testkit::write_file(temp.path() / "clip.mp4", "x");
  testkit::write_file(temp.path() / "song.wav", "x");
  ProjectData sent = sample_project(path, temp.path().string());
  ASSERT_TRUE(save_project_file(sent).ok());

  auto loaded = load_project_file(path);
  ASSERT_TRUE(loaded.ok()) << error_text(loaded.error());
  ProjectData expected = sent;
  // The new stamp cannot be known beforehand, so it is copied from the loaded project; a separate
  // check below shows that it did change.
  expected.metadata.modified_at = loaded->metadata.modified_at;
  expected.metadata.schema_version = 1;
  expected.metadata.duration_us = 4000000;  // latest clip end: 2.5 s + 1.5 s
  EXPECT_EQ(*loaded, expected);
  EXPECT_NE(loaded->metadata.modified_at, sent.metadata.modified_at);
  // The stored JSON is compact, with its keys in alphabetical order at each level, and null and
  // 2.5 keep their form.
  EXPECT_EQ(query(path, "SELECT properties_json FROM clips WHERE id='clip-1'"),
            "{\"alpha\":{\"b\":null,\"y\":[1,2.5,\"x\"]},\"mid\":true,\"zeta\":1}\n");
  EXPECT_EQ(query(path, "SELECT version FROM schema_info"), "1\n");
  // The save and the load both concern the same path, yet it stands in the list once.
  EXPECT_EQ(recent(), std::vector<std::string>{path});
}

TEST_F(ProjectFileTest, SchemaMatchesTheDeclaredTables) {
  const std::string path = project_path("Schema.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  const std::string schema = run_capture("sqlite3 '" + path + "' .schema");
  const std::string expected = testkit::read_file(fs::path(KORVANE_SOURCE_DIR) / "tests/storage/expected_schema.sql");
  // Compares the full text, so spacing and the order of the tables count too. A change to the
  // schema also needs a change to expected_schema.sql.
  EXPECT_EQ(schema, expected);
}

TEST_F(ProjectFileTest, FailedSaveChangesNoRowsBackupsOrRecentList) {
  const std::string path = project_path("Demo.korvane");
  ProjectData project = sample_project(path, "/nowhere");
  ASSERT_TRUE(save_project_file(project).ok());
  const std::string rows_before = query(path, "SELECT * FROM clips; SELECT * FROM project_metadata");
  ProjectData other = sample_project(project_path("Other.korvane"), "/nowhere");
  other.metadata.id = "proj-other";
  // Saving a second project puts its path in front of the list. Were a failed save of Demo to
  // touch the list, Demo would move up and the comparison below would show it.
  ASSERT_TRUE(save_project_file(other).ok());
  const auto recent_before = recent();
  const size_t backups_before = count_files(backups_of("proj-1"));

  // Every reference to a row that is not in the project: the save fails as a whole.
  const std::function<void(ProjectData&)> broken[] = {
      [](ProjectData& p) { p.clips[0].media_id = "no-such-media"; },
      [](ProjectData& p) { p.clips[1].track_id = "no-such-track"; },
      [](ProjectData& p) { p.clips[2].sequence_id = "no-such-sequence"; },
      [](ProjectData& p) { p.tracks[2].sequence_id = "no-such-sequence"; },
      [](ProjectData& p) { p.markers[1].sequence_id = "seq-"; },
      [](ProjectData& p) { p.media.erase(p.media.begin()); },
  };
  // Each case breaks a fresh copy, so the faults do not add up. The changed name is there to show
  // that the metadata rows are rolled back together with the clips.
  for (const auto& breakage : broken) {
    ProjectData changed = project;
    changed.metadata.name = "Changed";
    breakage(changed);
    auto saved = save_project_file(changed);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(error_text(saved.error()), "Project database failed: FOREIGN KEY constraint failed");
    EXPECT_EQ(query(path, "SELECT * FROM clips; SELECT * FROM project_metadata"), rows_before);
    EXPECT_EQ(count_files(backups_of("proj-1")), backups_before);
    EXPECT_EQ(recent(), recent_before);
  }
  // An empty reference is allowed for media, unlike one to an item that does not exist.
  project.clips[0].media_id.reset();
  project.clips[1].linked_clip_id = "no-such-clip";  // not a key: saved as it is
  EXPECT_TRUE(save_project_file(project).ok());

  project = sample_project(path, "/nowhere");
  // The same track twice breaks the unique id. The message names the column, unlike the one for a
  // broken reference.
  project.tracks.push_back(project.tracks[0]);
  auto saved = save_project_file(project);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(error_text(saved.error()), "Project database failed: UNIQUE constraint failed: tracks.id");
}

TEST_F(ProjectFileTest, StoredDurationIsTheLatestClipEndSaturated) {
  const std::string path = project_path("D.korvane");
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> clips;  // start, duration
    int64_t expected;
  };
  // Each end is start plus duration: -500 + 100 = -400 is later than -900 + 100 = -800, and it is
  // not raised to 0. Sums beyond either end of the range stop at that limit, and no clips at all
  // give 0.
  const Case cases[] = {
      {{}, 0},
      {{{-500, 100}, {-900, 100}}, -400},
      {{{INT64_MAX, 5}, {0, 10}}, INT64_MAX},
      {{{INT64_MIN, -5}}, INT64_MIN},
  };
  for (const Case& c : cases) {
    ProjectData project = sample_project(path, "/nowhere");
    project.clips.clear();
    for (auto [start, duration] : c.clips) {
      // The ids c0, c1 and so on come from the current number of clips, which keeps them unique
      // within a case.
      Clip clip{"c" + std::to_string(project.clips.size()), "seq-a", "trk-1", std::nullopt, "n", ClipKind::Text,
                start, duration, 0, 0, true, std::nullopt, JsonValue::object()};
      project.clips.push_back(clip);
    }
    ASSERT_TRUE(save_project_file(project, false).ok());
    // Reads the column itself, so the value checked is the one that was stored and not one worked
    // out again by the loader.
    EXPECT_EQ(query(path, "SELECT duration_us FROM project_metadata"), std::to_string(c.expected) + "\n");
  }
}

TEST_F(ProjectFileTest, LoaderColumnRulesAndTheirTexts) {
  struct Case {
    const char* name;
    const char* change;  // SQL run on a saved sample project
    const char* error;   // expected text, or "" for success
  };
  // SQLite column types are only a preference: 1920.5 stays a real and 'abc' a text in an integer
  // column, so the loader has to check what it gets. Indexes count from 0, and in 41 FF 42 the
  // first bad byte is at 1. With both id and kind wrong, the error names kind, so kind is read
  // first.
  const Case cases[] = {
      {"real width", "UPDATE project_metadata SET width = 1920.5",
       "Project database failed: Invalid column type Real at index: 4, name: width"},
      {"null track name",
       "ALTER TABLE tracks RENAME TO old_tracks;"
       "CREATE TABLE tracks(id, sequence_id, name, kind, sort_index, locked, muted, visible, height);"
       "INSERT INTO tracks SELECT * FROM old_tracks; DROP TABLE old_tracks;"
       "UPDATE tracks SET name = NULL WHERE id = 'trk-1'",
       "Project database failed: Invalid column type Null at index: 2, name: name"},
      {"text integer", "UPDATE clips SET start_us = 'abc' WHERE id = 'clip-1'",
       "Project database failed: Invalid column type Text at index: 6, name: start_us"},
      {"bad utf-8", "UPDATE markers SET name = CAST(X'41FF42' AS TEXT) WHERE id = 'mk-1'",
       "Project database failed: Conversion error from type Text at index: 3, invalid utf-8 sequence of 1 bytes "
       "from index 1"},
      {"kind before other columns", "UPDATE tracks SET id = X'00', kind = X'01' WHERE id = 'trk-1'",
       "Project database failed: Invalid column type Blob at index: 3, name: kind"},
      {"no sequence", "DELETE FROM sequences", "Project error: Project has no sequence"},
      {"no metadata", "DELETE FROM project_metadata", "Project database failed: Query returned no rows"},
      {"missing column", "ALTER TABLE markers DROP COLUMN color", "Project database failed: no such column: color"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = project_path(std::string(c.name) + ".korvane");
    // Each case has a file of its own, as some changes alter the tables and would disturb the next
    // case.
    ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere"), false).ok());
    // Foreign keys are off in the tool, so rows may be removed freely.
    sql(path, c.change);
    auto loaded = load_project_file(path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(error_text(loaded.error()), c.error);
  }
}

TEST_F(ProjectFileTest, LoaderFallbacksForKindsFlagsJsonAndMissing) {
  const std::string path = project_path("F.korvane");
  testkit::write_file(temp.path() / "song.wav", "x");  // clip.mp4 stays absent
  ASSERT_TRUE(save_project_file(sample_project(path, temp.path().string()), false).ok());
  sql(path,
      "UPDATE tracks SET kind = 'title', locked = 5 WHERE id = 'trk-1';"
      "UPDATE media_items SET kind = 'Audio', missing = 7 WHERE id = 'med-2';"
      "UPDATE clips SET kind = 'VIDEO', enabled = -1, properties_json = 'oops' WHERE id = 'clip-2';"
      "UPDATE clips SET properties_json = 'null' WHERE id = 'clip-3';"
      "UPDATE project_settings SET settings_json = ''");
  auto loaded = load_project_file(path);
  ASSERT_TRUE(loaded.ok()) << error_text(loaded.error());
  const auto& p = *loaded;
  // An unknown kind does not stop the load: a track falls back to Video and a media item to
  // Unknown. 'Audio' with a capital is unknown too.
  EXPECT_EQ(p.tracks[0].kind, TrackKind::Video);
  // Flags are true for anything but 0, so 5 counts as true here and -1 does for the clip below.
  EXPECT_TRUE(p.tracks[0].locked);
  EXPECT_EQ(p.media[0].id, "med-1");
  EXPECT_TRUE(p.media[0].missing);   // stored 0, file absent
  EXPECT_EQ(p.media[1].kind, MediaKind::Unknown);
  // An item is missing if the stored flag says so or if the file is absent. A file that has come
  // back does not clear the flag on load.
  EXPECT_TRUE(p.media[1].missing);   // stored 7, file present
  EXPECT_EQ(p.clips[1].kind, ClipKind::Video);
  EXPECT_TRUE(p.clips[1].enabled);
  EXPECT_EQ(p.clips[1].properties, JsonValue::object());
  // The text null is valid JSON and stays null; only text that cannot be parsed, such as oops,
  // becomes an empty object.
  EXPECT_TRUE(p.clips[2].properties.is_null());
  EXPECT_EQ(p.settings, JsonValue::object());
}

TEST_F(ProjectFileTest, OpeningPathsThatHoldNoProject) {
  // No file: SQLite creates one, the schema fills it, and the load finds no metadata row.
  const std::string fresh = project_path("new.korvane");
  auto loaded = load_project_file(fresh);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(error_text(loaded.error()), "Project database failed: Query returned no rows");
  // The failed load leaves the new file behind, with its tables and one settings row. A caller
  // that only wants to look must check first that the file exists.
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(query(fresh, "SELECT id, settings_json FROM project_settings"), "1|{}\n");

  testkit::write_file(temp.path() / "text.korvane", std::string(600, 'x'));
  loaded = load_project_file(project_path("text.korvane"));
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(error_text(loaded.error()), "Project database failed: file is not a database");

  fs::create_directory(temp.path() / "folder.korvane");
  loaded = load_project_file(project_path("folder.korvane"));
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(error_text(loaded.error()),
            "Project database failed: unable to open database file: " + project_path("folder.korvane"));

  // One byte, a NUL, one byte and the extension of 8 make 11. The reported position counts from 0,
  // and refusing the NUL keeps SQLite from opening a file called just "a".
  loaded = load_project_file(std::string("a\0b.korvane", 11));
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(error_text(loaded.error()), "Project database failed: nul byte found in provided data at position: 1");
}

TEST_F(ProjectFileTest, UriLikeNamesAreLiteralFileNames) {
  const fs::path previous = fs::current_path();
  fs::current_path(temp.path());
  // The destructor goes back to the old folder even when an ASSERT leaves the test early; later
  // tests would otherwise run in a folder of this one.
  struct Restore {
    fs::path path;
    ~Restore() { fs::current_path(path); }
  } restore{previous};
  // Read as a URI, this name would open a database in memory and leave no file. It has to be
  // relative, since only a name that begins with "file:" can be taken for a URI, and it ends in
  // .korvane to pass the extension test.
  const std::string name = "file:x.korvane?mode=memory&a=.korvane";
  ProjectData project = sample_project(name, "/nowhere");
  ASSERT_TRUE(save_project_file(project, false).ok());
  EXPECT_TRUE(fs::is_regular_file(temp.path() / name));
  auto loaded = load_project_file(name, {}, false);
  ASSERT_TRUE(loaded.ok()) << error_text(loaded.error());
  EXPECT_EQ(loaded->metadata.name, "Demo");
}

TEST_F(ProjectFileTest, ExtensionTest) {
  // Here the extension may be in either case, unlike in is_project_file. A trailing slash or "/."
  // is looked through, but "/.." is not. Only ASCII letters are matched without regard to case, so
  // the two bytes in place of the o do not pass.
  const std::pair<const char*, bool> cases[] = {
      {"/a/b.korvane", true},   {"b.KORVANE", true},        {"b.Korvane", true},   {"/a/b.korvane/", true},
      {"/a/b.korvane/.", true}, {".korvane", false},        {"b.korvane.", false}, {"b.korvanee", false},
      {"bkorvane", false},      {"", false},                {"/", false},          {"/a/b.korvane/..", false},
      {"b.korvane.bak", false}, {"b.k\xC3\x96rvane", false},
  };
  for (auto [path, ok] : cases) {
    auto result = require_project_extension(path);
    EXPECT_EQ(result.ok(), ok) << path;
    if (!result.ok()) {
      EXPECT_EQ(error_text(result.error()), std::string("Path is not allowed: ") + path + " is not a .korvane project");
    }
  }
}

TEST_F(ProjectFileTest, SavingCreatesMissingFoldersAndRefusesOtherExtensions) {
  const std::string nested = (temp.path() / "a" / "b" / "P.korvane").string();
  ASSERT_TRUE(save_project_file(sample_project(nested, "/nowhere")).ok());
  EXPECT_TRUE(fs::exists(nested));

  const std::string wrong = (temp.path() / "c" / "P.txt").string();
  auto saved = save_project_file(sample_project(wrong, "/nowhere"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, ErrorKind::PathNotAllowed);
  // The folder is absent as well, so the extension has to be checked before any folder is created.
  EXPECT_FALSE(fs::exists(temp.path() / "c"));
}

TEST_F(ProjectFileTest, RefreshThatChangesSomethingSavesOnceAndReturnsTheReadMetadata) {
  const std::string path = project_path("R.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  // An old stamp makes a re-save visible: each save writes the current time over it.
  sql(path, "UPDATE project_metadata SET modified_at = '2000-01-01T00:00:00Z'");
  // Backups are named by the second: move the earlier ones out of the way
  // of a re-save within the same second.
  ASSERT_TRUE(fs::is_directory(backups_of("proj-1")));
  for (const auto& entry : fs::directory_iterator(backups_of("proj-1"))) {
    fs::rename(entry.path(), entry.path().parent_path() / ("2000-" + entry.path().filename().string()));
  }
  const size_t backups = count_files(backups_of("proj-1"));
  ASSERT_GE(backups, 1u);

  // A refresh that returns false says that nothing changed, so the file is not written and the old
  // stamp stays.
  auto unchanged = load_project_file(path, [](ProjectData&) { return false; });
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(query(path, "SELECT modified_at FROM project_metadata"), "2000-01-01T00:00:00Z\n");

  auto refreshed = load_project_file(path, [](ProjectData& p) {
    p.media[0].thumbnail_path = "/new/thumb.png";
    return true;
  });
  ASSERT_TRUE(refreshed.ok());
  // The returned project keeps the stamp it was read with, while the file already has a newer one.
  // The two must not be compared to find out whether the file has changed since.
  EXPECT_EQ(refreshed->metadata.modified_at, "2000-01-01T00:00:00Z");
  EXPECT_EQ(refreshed->media[0].thumbnail_path, "/new/thumb.png");
  EXPECT_NE(query(path, "SELECT modified_at FROM project_metadata"), "2000-01-01T00:00:00Z\n");
  EXPECT_EQ(query(path, "SELECT thumbnail_path FROM media_items WHERE id = 'med-1'"), "/new/thumb.png\n");
  // The re-save left exactly one more backup.
  EXPECT_EQ(count_files(backups_of("proj-1")), backups + 1);
}

TEST_F(ProjectFileTest, SimultaneousSavesBothAnswerAndEveryBackupIsIntact) {
  const std::string path = project_path("Race.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  // The vector has its full size before the threads start, so each writes to its own element and
  // needs no lock.
  std::vector<Status> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      ProjectData project = sample_project(path, "/nowhere");
      project.metadata.name = "Writer " + std::to_string(i);
      results[i] = save_project_file(project);
    });
  }
  for (auto& t : threads) t.join();
  for (const Status& s : results) EXPECT_TRUE(s.ok()) << error_text(s.error());
  EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok\n");
  // Saves of one project take turns: the file holds one writer's whole
  // project, and the newest backup is the copy that writer's save made.
  const std::string winner = query(path, "SELECT name FROM project_metadata");
  // Which writer comes last is left open; the check is only that the name is one of theirs.
  EXPECT_EQ(winner.rfind("Writer ", 0), 0u) << winner;
  fs::path newest;
  size_t backups = 0;
  ASSERT_TRUE(fs::is_directory(backups_of("proj-1")));
  for (const auto& entry : fs::directory_iterator(backups_of("proj-1"))) {
    ++backups;
    EXPECT_EQ(query(entry.path().string(), "PRAGMA integrity_check"), "ok\n") << entry.path();
    EXPECT_EQ(entry.path().extension(), ".korvane");
    if (newest.empty() || fs::last_write_time(entry.path()) > fs::last_write_time(newest)) newest = entry.path();
  }
  ASSERT_GE(backups, 1u);
  EXPECT_EQ(query(newest.string(), "SELECT name FROM project_metadata"), winner);
  // Equal bytes mean that the backup holds the state after the save, not the one before it, and
  // that no other writer came in between the commit and the copy.
  EXPECT_EQ(testkit::read_file(newest), testkit::read_file(path));
}

// A project on a medium that cannot be written opens (its schema is
// current), is listed and collected; only a save is refused, saying why.
TEST_F(ProjectFileTest, ReadOnlyProjectOpensAndRefusesToSave) {
  const fs::path folder = temp.path() / "disc";
  SmallDisk disk(folder, "4m");
  const std::string path = (folder / "Disc.korvane").string();
  const std::string old_schema = (folder / "Old.korvane").string();
  // Both files have to be written while the folder still accepts it; the switch to read-only
  // follows below.
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  ASSERT_TRUE(save_project_file(sample_project(old_schema, "/nowhere"), false).ok());
  // A lower version makes the file look outdated, so opening it would call for a write.
  sql(old_schema, "UPDATE schema_info SET version = 0");
  if (!disk.remount("ro")) {
    // Without mounting, file modes do it (they do not bind root).
    ASSERT_NE(::geteuid(), 0u) << "cannot make a read-only file here";
    fs::permissions(path, fs::perms::owner_read);
    fs::permissions(old_schema, fs::perms::owner_read);
  }
  const std::string before = testkit::read_file(path);

  // The refresh reports a change that cannot be saved. The load still succeeds and returns the
  // change in memory, so a new thumbnail can be shown for a project on such a medium.
  auto loaded = load_project_file(path, [](ProjectData& p) {
    p.media[0].thumbnail_path = "/regenerated.png";
    return true;
  });
  ASSERT_TRUE(loaded.ok()) << error_text(loaded.error());
  EXPECT_EQ(loaded->metadata.name, "Demo");
  EXPECT_EQ(loaded->media[0].thumbnail_path, "/regenerated.png");
  EXPECT_EQ(recent().front(), path);

  Status saved = save_project_file(*loaded);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(error_text(saved.error()), "Project error: The project is read-only and cannot be saved: " + path);
  EXPECT_EQ(testkit::read_file(path), before);

  // An old schema cannot be brought up to date here, so this file is refused, while the current
  // one needs no write to open.
  auto outdated = load_project_file(old_schema);
  ASSERT_FALSE(outdated.ok());
  EXPECT_EQ(error_text(outdated.error()),
            "Project error: The project is read-only and its file needs an update that cannot be written: " +
                old_schema);

  auto listed = load_recent_projects();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, path);

  auto collected = collect_project_to_folder(path, (temp.path() / "out").string());
  ASSERT_TRUE(collected.ok()) << error_text(collected.error());
  // The collected project is a byte-for-byte copy, made without writing to the source.
  EXPECT_EQ(testkit::read_file(*collected / "Disc.korvane"), before);
}

TEST_F(ProjectFileTest, DatabaseLockedByAnotherProcess) {
  const std::string path = project_path("Locked.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  // The pipe lets the child report that it holds the lock; without it the save might run first and
  // succeed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // SQLite's file locks on Unix belong to a process, so the lock is held by a second process,
  // through a connection of its own.
  if (child == 0) {
    // Holds the write lock for longer than the busy timeout.
    ::close(ready[0]);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    (void)!::write(ready[1], "x", 1);
    ::sleep(8);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  // Waits for the child's byte. The parent has closed its own writing end, so if the child died
  // early the read would return 0 instead of waiting for ever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto saved = save_project_file(sample_project(path, "/nowhere"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the child is killed and waited for, so a failure here leaves no process
  // behind. The save has to give up within the 8 seconds the child sleeps, or it would find the
  // lock released.
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(error_text(saved.error()), "Project database failed: database is locked");
}

}  // namespace
}  // namespace korvane::storage_test
