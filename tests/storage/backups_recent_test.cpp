// Backups pruned to backupCount, and the recent-projects listing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "project/storage/project_backups.h"
#include "project/storage/project_store.h"
#include "project/storage/recent_projects.h"
#include "storage_fixture.h"

namespace korvane::storage_test {
namespace {

using BackupTest = StorageTest;
using RecentListTest = StorageTest;

// Starts from the defaults, so a recent list stored earlier is reset too. A failed ASSERT returns
// only from this helper, and the test itself goes on.
void set_backup_count(uint64_t count) {
  AppSettings s = default_settings();
  s.backup_count = count;
  ASSERT_TRUE(save_settings_file(s).ok());
}

// An older backup whose modification time is `age` seconds in the past.
void old_backup(const fs::path& folder, const std::string& name, int age) {
  fs::create_directories(folder);
  testkit::write_file(folder / name, "old");
  fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

// Lists files and folders alike, one level deep, as a set so that directory order does not matter.
// A folder that does not exist throws instead of giving an empty set.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// With room for three, newest first: the copy made by this save, d (200 s) and c (300 s) stay,
// while b (400 s) and a (500 s) go.
TEST_F(BackupTest, PrunedToBackupCountNewestKept) {
  set_backup_count(3);
  const fs::path folder = backups_of("proj-1");
  old_backup(folder, "a.korvane", 500);
  old_backup(folder, "b.korvane", 400);
  old_backup(folder, "c.korvane", 300);
  old_backup(folder, "d.korvane", 200);
  // This file and E.KORVANE are older than a and b, yet stay: the name test, with its lower-case
  // extension, keeps them out of the pruning.
  old_backup(folder, "notes.txt", 900);
  old_backup(folder, "E.KORVANE", 900);
  fs::create_directories(folder / "dir.korvane");
  fs::last_write_time(folder / "dir.korvane", fs::file_time_type::clock::now() - std::chrono::seconds(1000));

  ASSERT_TRUE(save_project_file(sample_project(project_path("P.korvane"), "/nowhere")).ok());
  std::set<std::string> names = names_in(folder);
  // The folder named like a backup is the oldest entry: it counts, but is never removed.
  EXPECT_TRUE(names.count("dir.korvane"));
  EXPECT_TRUE(names.count("notes.txt"));
  EXPECT_TRUE(names.count("E.KORVANE"));
  EXPECT_TRUE(names.count("c.korvane"));
  EXPECT_TRUE(names.count("d.korvane"));
  EXPECT_FALSE(names.count("a.korvane"));
  EXPECT_FALSE(names.count("b.korvane"));
  EXPECT_EQ(names.size(), 6u);  // dir, notes, E, c, d and the new copy
}

TEST_F(BackupTest, BackupCountZeroKeepsNoCopy) {
  set_backup_count(0);
  ASSERT_TRUE(save_project_file(sample_project(project_path("P.korvane"), "/nowhere")).ok());
  EXPECT_EQ(count_files(backups_of("proj-1")), 0u);
}

TEST_F(BackupTest, IdsThatAreNotPlainFolderNamesAreRefusedAfterTheCommit) {
  // The \x01 literal is split because the hex escape would otherwise take the b as a further
  // digit. The last id needs its explicit length of 3, or the string would end at the NUL.
  const std::string ids[] = {"..", ".", "", "a/b", "a\\b", "c:d", std::string("a\x01" "b"), std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const std::string path = project_path("P.korvane");
    ProjectData project = sample_project(path, "/nowhere");
    project.metadata.id = id;
    project.metadata.name = "Named " + std::to_string(id.size());
    auto saved = save_project_file(project);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), AppError::path_not_allowed(id));
    // The refused save has still written the project: the file loads with the new name. A caller
    // that gets this error must not take the file for unchanged.
    auto loaded = load_project_file(path, {}, false);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->metadata.name, project.metadata.name);
  }
  // The exact listings would show a stray copy: seen from autosaves, ".." is the data folder
  // itself and "a/b" is a nested folder.
  EXPECT_EQ(names_in(data_dir() / "autosaves"), std::set<std::string>{});
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"autosaves", "cache", "logs", "settings.json"}));
}

TEST_F(BackupTest, LeftoverCopiesAreRemovedByTheNextBackup) {
  const std::string path = project_path("P.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  const fs::path folder = backups_of("proj-1");
  auto left = [](const fs::path& file, int age_seconds) {
    testkit::write_file(file, "partial copy");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  const std::string id = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  // Each name is hidden, carries a 36-character id and ends in .tmp or .tmp-journal. Swapping the
  // first character of the id, as in 3f8e2a4c, gives a different name of the same shape.
  const fs::path gone[] = {folder / (".korvane-" + id + ".tmp"),
                           folder / (".2024-01-01T00-00-00Z.korvane." + id + ".tmp"),
                           temp.path() / (".korvane-" + id + ".tmp"),
                           temp.path() / (".korvane-" + id + ".tmp-journal"),
                           temp.path() / (".korvane-3" + id.substr(1) + ".tmp-journal")};  // its copy gone
  for (const fs::path& file : gone) left(file, 3600);
  // The first two are old enough but have the wrong shape; the third has the right shape and is
  // spared by its age alone.
  const fs::path kept[] = {temp.path() / ".notes.tmp", temp.path() / (".korvane-" + id + ".tmp.bak"),
                           folder / (".korvane-2" + id.substr(1) + ".tmp")};  // a fresh one, not yet locked
  left(kept[0], 3600);
  left(kept[1], 3600);
  left(kept[2], 0);
  // A copy in progress holds its lock, however old its time.
  const fs::path live = temp.path() / (".korvane-1" + id.substr(1) + ".tmp");
  left(live, 3600);
  const int fd = ::open(live.c_str(), O_RDONLY);
  // flock belongs to the open file, not to the process, so this lock also conflicts with a second
  // open of the file in this same process. It has to be held until the save below is over.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  ::close(fd);
  for (const fs::path& file : gone) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(live));
}

TEST_F(BackupTest, BackupFileNameRule) {
  EXPECT_TRUE(is_project_file("2024-01-01T00-00-00Z.korvane"));
  // A name needs something before the extension, the extension in lower case, and nothing after
  // it. The last form checked is that of a copy in progress, which must not count as a backup.
  EXPECT_FALSE(is_project_file(".korvane"));
  EXPECT_FALSE(is_project_file("x.Korvane"));
  EXPECT_FALSE(is_project_file(".x.korvane.1234.tmp"));
}

// Only an entry whose file is gone is forgotten; one that does not load now
// (a damaged file, a folder whose drive is unplugged) is skipped and kept.
TEST_F(RecentListTest, ListingForgetsOnlyWhatIsGone) {
  const std::string a = project_path("A.korvane");
  const std::string b = project_path("B.korvane");
  ProjectData pa = sample_project(a, "/nowhere");
  ASSERT_TRUE(save_project_file(pa).ok());
  ProjectData pb = sample_project(b, temp.path().string());
  pb.metadata.id = "proj-b";
  pb.clips.clear();
  ASSERT_TRUE(save_project_file(pb).ok());
  testkit::write_file(temp.path() / "clip.mp4", "x");  // med-1 of B present, med-2 absent

  const std::string no_sequence = project_path("NoSeq.korvane");
  ProjectData empty = sample_project(no_sequence, "/nowhere");
  // A project without a sequence can be saved but not loaded, so its entry points to a file that
  // exists and is still skipped.
  empty.sequences.clear();
  empty.tracks.clear();
  empty.clips.clear();
  empty.markers.clear();
  ASSERT_TRUE(save_project_file(empty).ok());
  fs::create_directories(temp.path() / "dir.korvane");
  testkit::write_file(temp.path() / "text.korvane", std::string(600, 'x'));
  testkit::write_file(temp.path() / "other.txt", "x");

  AppSettings s = default_settings();
  s.backup_count = 7;
  // The usb-drive folder is not created. That missing parent tells this path from gone.korvane,
  // whose folder exists and whose file alone is absent.
  const std::string unplugged = (temp.path() / "usb-drive" / "Trip.korvane").string();
  s.recent_project_paths = {a, project_path("gone.korvane"), project_path("dir.korvane"), no_sequence,
                            project_path("text.korvane"), project_path("other.txt"), unplugged, b};
  ASSERT_TRUE(save_settings_file(s).ok());

  auto listed = load_recent_projects();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].path, a);
  EXPECT_EQ((*listed)[0].duration_us, 4000000);
  EXPECT_EQ((*listed)[0].missing_media_count, 2);
  EXPECT_EQ((*listed)[0].thumbnail_path, std::optional<std::string>("/thumbs/p.png"));
  EXPECT_EQ((*listed)[1].id, "proj-b");
  EXPECT_EQ((*listed)[1].duration_us, 0);
  EXPECT_EQ((*listed)[1].missing_media_count, 1);
  AppSettings after = settings();
  std::vector<std::string> kept = s.recent_project_paths;
  // Of eight paths only gone.korvane, at index 1, is dropped; two are listed and the other five
  // stay in the list, in their old order, without being shown.
  kept.erase(kept.begin() + 1);
  EXPECT_EQ(after.recent_project_paths, kept);
  EXPECT_EQ(after.backup_count, 7u);

  // Nothing dropped: the file is not written again.
  struct stat before_stat{}, after_stat{};
  ASSERT_EQ(::stat(settings_path().c_str(), &before_stat), 0);
  listed = load_recent_projects();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 2u);
  ASSERT_EQ(::stat(settings_path().c_str(), &after_stat), 0);
  // A file replaced by renaming a new one over it gets another inode number, so equal numbers show
  // that no such replacement took place.
  EXPECT_EQ(before_stat.st_ino, after_stat.st_ino);
  EXPECT_EQ(recent(), kept);
}

TEST_F(RecentListTest, ListingWriteKeepsChangesMadeMeanwhile) {
  // The refresh of a listed project runs while the listing is under way;
  // an add made then must survive the listing's own write.
  const std::string a = project_path("A.korvane");
  ASSERT_TRUE(save_project_file(sample_project(a, "/nowhere")).ok());
  AppSettings s = default_settings();
  s.recent_project_paths = {a, project_path("gone.korvane")};
  ASSERT_TRUE(save_settings_file(s).ok());
  // The list goes from {a, gone} to {new, a, gone} here and ends as {new, a}: the listing has to
  // take gone out of the list as it stands at the write, not store the one it read at the start.
  // While it calls back it cannot hold a lock that add_recent_project needs.
  auto listed = load_recent_projects([&](ProjectData&) {
    EXPECT_TRUE(add_recent_project("/p/new.korvane").ok());
    return false;
  });
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(recent(), (std::vector<std::string>{"/p/new.korvane", a}));
}

TEST_F(RecentListTest, SummaryDurationSaturates) {
  ProjectData p = sample_project("x.korvane", "/nowhere");
  // Adding a positive length to this start would overflow a signed integer, so the sum has to stop
  // at the maximum instead of wrapping to a negative duration.
  p.clips[0].start_us = INT64_MAX;
  EXPECT_EQ(summarize_project(p).duration_us, INT64_MAX);
}

}  // namespace
}  // namespace korvane::storage_test
