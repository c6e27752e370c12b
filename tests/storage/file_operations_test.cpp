// Creating, renaming, duplicating, deleting and collecting project files,
// and merging and relinking media.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "project/storage/project_files.h"
#include "project/storage/recent_projects.h"
#include "project/storage/project_store.h"
#include "project/storage/project_file_access.h"
#include "storage_fixture.h"

namespace korvane::storage_test {
namespace {

using FileOperationsTest = StorageTest;

// The values fill the request by position, so their order has to follow the declaration of
// NewProjectRequest. The last one comes back as startingPreset in the settings of the created
// project.
NewProjectRequest request_for(const std::string& name, const std::string& folder) {
  return {name, folder, "16:9", 1920, 1080, 30, 1, "#000000", "youtube"};
}

TEST(FileNames, Sanitize) {
  // Trimming comes before replacement: a tab at the ends vanishes, while one inside becomes an
  // underscore. The ends lose white space, then dots, then white space once more, so ". .x" gives
  // ".x"; trimming until nothing changes would give "x".
  const std::pair<std::string, std::string> cases[] = {
      {"  My: Project?  ", "My_ Project_"},
      {"..Report..", "Report"},
      {" . Report . ", "Report"},
      {". .x", ".x"},
      {"a\tb", "a_b"},
      {"\tab\t", "ab"},
      {"", "Untitled"},
      {" . . ", "Untitled"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"a/b\\c|d*e\"f<g>h", "a_b_c_d_e_f_g_h"},
      {"x\xC2\x85y", "x_y"},                    // U+0085 inside: a control character
      {"\xE3\x80\x80name\xC2\xA0", "name"},     // U+3000 and U+00A0 at the ends: white space
      {"a  b", "a  b"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(sanitize_file_name(name), stem) << name;
}

TEST_F(FileOperationsTest, FreeNames) {
  const fs::path folder = temp.path();
  EXPECT_EQ(free_project_path(folder, "Holiday"), folder / "Holiday.korvane");
  testkit::write_file(folder / "Holiday.korvane", "");
  testkit::write_file(folder / "Holiday 3.korvane", "");
  // The first gap is taken, not the number after the highest: with the plain name and 3 in use the
  // answer is 2, and once 2 exists it is 4. The plain name counts as the first, so there is no
  // "Holiday 1".
  EXPECT_EQ(free_project_path(folder, "Holiday"), folder / "Holiday 2.korvane");
  testkit::write_file(folder / "Holiday 2.korvane", "");
  EXPECT_EQ(free_project_path(folder, "Holiday"), folder / "Holiday 4.korvane");
  // A folder blocks a name just as a file does, because the project could not be created over it.
  fs::create_directory(folder / "Trip.korvane");
  EXPECT_EQ(free_project_path(folder, "Trip"), folder / "Trip 2.korvane");
  EXPECT_EQ(free_project_path("", "Trip"), fs::path("Trip.korvane"));
  // Reserving creates the file, so the next search moves on.
  EXPECT_EQ(reserve_project_path(folder, "Trip"), folder / "Trip 2.korvane");
  // free_project_path only looks, so two callers could be given the same name. Reserving claims
  // the name by creating the file, which is why two equal calls give 2 and then 3.
  EXPECT_EQ(reserve_project_path(folder, "Trip"), folder / "Trip 3.korvane");
}

TEST_F(FileOperationsTest, CreateBuildsTheNewProject) {
  // Neither of these folders exists yet; creating the project has to make both.
  const std::string folder = (temp.path() / "new" / "place").string();
  auto created = create_project_file(request_for("  My: Project?  ", folder));
  ASSERT_TRUE(created.ok()) << error_text(created.error());
  const ProjectData& p = *created;
  EXPECT_EQ(p.path, folder + "/My_ Project_.korvane");
  // The stored name is only trimmed and keeps its colon and question mark; the replacements apply
  // to the file name alone. The two may therefore differ, and neither can be derived from the
  // other.
  EXPECT_EQ(p.metadata.name, "My: Project?");
  EXPECT_EQ(p.metadata.created_at, p.metadata.modified_at);
  ASSERT_EQ(p.sequences.size(), 1u);
  EXPECT_EQ(p.active_sequence_id, p.sequences[0].id);
  ASSERT_EQ(p.tracks.size(), 3u);
  EXPECT_EQ(p.tracks[0].name, "Text");
  EXPECT_EQ(p.tracks[0].kind, TrackKind::Caption);
  EXPECT_EQ(p.tracks[2].height, 58);
  std::set<std::string> ids{p.metadata.id, p.sequences[0].id, p.tracks[0].id, p.tracks[1].id, p.tracks[2].id};
  // The set drops duplicates, so a size of five proves that the project, the sequence and the
  // three tracks all have different ids.
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(p.metadata.id.size(), 36u);
  // In the 8-4-4-4-12 layout of a UUID, index 14 follows 8 digits, a hyphen, 4 digits and a
  // hyphen. It holds the version digit, 4 for a random id.
  EXPECT_EQ(p.metadata.id[14], '4');
  // The comparison is on text, so the key order and the number format matter: the zoom has to be
  // written as 0.00008, not as 8e-05.
  EXPECT_EQ(p.settings.text(), R"({"proxyMode":"automatic","startingPreset":"youtube","timelineZoom":0.00008})");
  EXPECT_EQ(recent().front(), p.path);

  auto loaded = load_project_file(p.path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->tracks, p.tracks);
  EXPECT_EQ(loaded->settings, p.settings);

  // The name without the outer spaces leads to the same file name as before, so this project gets
  // the number 2 instead of overwriting the first.
  auto second = create_project_file(request_for("My: Project?", folder));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, folder + "/My_ Project_ 2.korvane");
}

TEST_F(FileOperationsTest, RenameMovesTheFileAndTheRecentEntry) {
  const std::string trip = project_path("Trip.korvane");
  ASSERT_TRUE(save_project_file(sample_project(trip, "/nowhere")).ok());
  ASSERT_TRUE(save_project_file(sample_project(project_path("Taken.korvane"), "/nowhere")).ok());

  // The target exists, so the rename is refused as a whole. The message names the file that is in
  // the way, not the name that was asked for.
  auto refused = rename_project_file(trip, "Taken");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "Project error: A project named Taken.korvane already exists");
  EXPECT_TRUE(fs::exists(trip));

  // After trimming, the target is the project's own file. It must not count as taken, and the
  // stored name still changes from the sample's to Trip.
  auto same = rename_project_file(trip, "  Trip  ");
  ASSERT_TRUE(same.ok()) << error_text(same.error());
  EXPECT_EQ(same->path, trip);
  EXPECT_EQ(same->metadata.name, "Trip");

  auto renamed = rename_project_file(trip, "Road: Trip?");
  ASSERT_TRUE(renamed.ok()) << error_text(renamed.error());
  const std::string target = project_path("Road_ Trip_.korvane");
  EXPECT_EQ(renamed->path, target);
  EXPECT_EQ(renamed->metadata.name, "Road: Trip?");
  EXPECT_FALSE(fs::exists(trip));
  auto list = recent();
  EXPECT_EQ(list.front(), target);
  // The old path has to leave the list as the new one enters; otherwise one project would stand
  // there twice, once with a path that no longer exists.
  EXPECT_EQ(std::count(list.begin(), list.end(), trip), 0);
  // Reads the file again, since the returned project alone would not show that the new name was
  // also written to disk.
  auto stored = load_project_file(target, {}, false);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->metadata.name, "Road: Trip?");
}

TEST_F(FileOperationsTest, DuplicateNamesCopiesWithANewId) {
  const std::string demo = project_path("Demo.korvane");
  ASSERT_TRUE(save_project_file(sample_project(demo, "/nowhere")).ok());
  auto first = duplicate_project_file(demo);
  ASSERT_TRUE(first.ok()) << error_text(first.error());
  EXPECT_EQ(first->path, project_path("Demo Copy.korvane"));
  EXPECT_EQ(first->metadata.name, "Demo Copy");
  // The copy needs an id of its own, because backups are kept in a folder per id and would
  // otherwise be mixed with those of the source.
  EXPECT_NE(first->metadata.id, "proj-1");
  EXPECT_EQ(first->clips, sample_project(demo, "/nowhere").clips);
  auto second = duplicate_project_file(demo);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, project_path("Demo Copy 2.korvane"));
  // Only the file name gets the number. Both copies are called Demo Copy inside, so the stored
  // name does not tell them apart.
  EXPECT_EQ(second->metadata.name, "Demo Copy");
  auto third = duplicate_project_file(first->path);
  ASSERT_TRUE(third.ok());
  // Copying a copy adds another " Copy" to its name; an existing suffix is not recognised and
  // counted up.
  EXPECT_EQ(third->path, project_path("Demo Copy Copy.korvane"));
  auto stored = load_project_file(first->path, {}, false);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->metadata.id, first->metadata.id);
  EXPECT_EQ(recent()[0], third->path);
}

TEST_F(FileOperationsTest, DeleteRemovesFilesOnly) {
  fs::create_directory(temp.path() / "x.korvane");
  testkit::write_file(temp.path() / "x.korvane" / "inner.txt", "keep");
  auto refused = delete_project_file(project_path("x.korvane"));
  // The inner file shows that the folder was neither emptied nor removed. The expected text
  // carries error number 21, which is EISDIR on Linux.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "I/O failed: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(temp.path() / "x.korvane" / "inner.txt"));

  const std::string gone = project_path("gone.korvane");
  ASSERT_TRUE(add_recent_project(gone).ok());
  ASSERT_TRUE(add_recent_project("/keep.korvane").ok());
  // Deleting a file that is already gone succeeds and still clears its recent entry, so a stale
  // entry can be removed this way.
  ASSERT_TRUE(delete_project_file(gone).ok());
  EXPECT_EQ(recent(), std::vector<std::string>{"/keep.korvane"});

  auto wrong = delete_project_file("/keep.txt");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, ErrorKind::PathNotAllowed);

  const std::string real = project_path("Real.korvane");
  ASSERT_TRUE(save_project_file(sample_project(real, "/nowhere")).ok());
  // The system would see only the text before a NUL byte: never that file.
  ASSERT_TRUE(delete_project_file(real + std::string("\0.korvane", 9)).ok());
  // The path given was the real one, a NUL and ".korvane", 1 + 8 = 9 added bytes, so it passes the
  // extension test. It has to be treated as a file that is not there, or the real project would
  // have been deleted.
  EXPECT_TRUE(fs::exists(real));
  ASSERT_TRUE(delete_project_file(real).ok());
  EXPECT_FALSE(fs::exists(real));
  EXPECT_EQ(recent(), std::vector<std::string>{"/keep.korvane"});
}

// A writer killed mid-save leaves a hot journal. Whatever happens to its
// file next, that journal must never be rolled back into another project.
TEST_F(FileOperationsTest, AJournalNeverTravelsToAnotherProject) {
  // SQLite finds a rollback journal by the database's file name and replays it at the next open. A
  // journal left under a path would thus be applied to whatever file takes that path later, which
  // is why each step here reuses a name.
  const std::string a = project_path("A.korvane");
  ProjectData alpha = sample_project(a, "/nowhere");
  alpha.metadata.name = "Alpha";
  ASSERT_TRUE(save_project_file(alpha).ok());
  leave_hot_journal(a);
  // Deleting takes the journal along.
  ASSERT_TRUE(delete_project_file(a).ok());
  EXPECT_FALSE(fs::exists(journal_of(a)));

  ProjectData bravo = sample_project(project_path("B.korvane"), "/nowhere");
  bravo.metadata.id = "proj-b";
  ASSERT_TRUE(save_project_file(bravo).ok());
  // A journal left by a file that another program removed.
  ProjectData gone = sample_project(a, "/nowhere");
  // A separate id makes a wrong rollback visible: if the old journal were replayed into the
  // renamed file, that file would not load as proj-b with its own clips.
  gone.metadata.id = "proj-gone";
  ASSERT_TRUE(save_project_file(gone, false).ok());
  leave_hot_journal(a);
  // This removes only the database and leaves its journal behind, the state that the rename below
  // has to cope with.
  fs::remove(a);

  auto renamed = rename_project_file(bravo.path, "A");
  ASSERT_TRUE(renamed.ok()) << error_text(renamed.error());
  auto reloaded = load_project_file(a, {}, false);
  ASSERT_TRUE(reloaded.ok()) << error_text(reloaded.error());
  EXPECT_EQ(reloaded->metadata.id, "proj-b");
  EXPECT_EQ(reloaded->metadata.name, "A");
  EXPECT_EQ(reloaded->clips, bravo.clips);
  EXPECT_FALSE(fs::exists(journal_of(a)));

  // The same for the name a duplicate takes.
  const std::string demo = project_path("Demo.korvane");
  ASSERT_TRUE(save_project_file(sample_project(demo, "/nowhere")).ok());
  const std::string copy_path = project_path("Demo Copy.korvane");
  gone.path = copy_path;
  ASSERT_TRUE(save_project_file(gone, false).ok());
  leave_hot_journal(copy_path);
  fs::remove(copy_path);
  auto copy = duplicate_project_file(demo);
  ASSERT_TRUE(copy.ok()) << error_text(copy.error());
  EXPECT_EQ(copy->path, copy_path);
  auto stored = load_project_file(copy_path, {}, false);
  ASSERT_TRUE(stored.ok()) << error_text(stored.error());
  EXPECT_EQ(stored->metadata.name, "Demo Copy");
  EXPECT_EQ(stored->metadata.id, copy->metadata.id);
  // Both projects come from sample_project with the same media folder, so Bravo's clips also serve
  // as the expected clips for the copy of Demo.
  EXPECT_EQ(stored->clips, bravo.clips);

  // A source with a hot journal is copied as last committed.
  leave_hot_journal(demo);
  copy = duplicate_project_file(demo);
  ASSERT_TRUE(copy.ok()) << error_text(copy.error());
  EXPECT_EQ(copy->metadata.name, "Demo Copy");
  EXPECT_EQ(copy->clips.size(), 3u);
}

// How long `work` takes, in microseconds (it runs for real once).
useconds_t time_us(const std::function<void()>& work) {
  // A steady clock does not jump when the system time is changed, which would spoil the spread of
  // the kills.
  const auto start = std::chrono::steady_clock::now();
  work();
  return static_cast<useconds_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Searches by id because the path may be either name after a killed rename. The call is more than
// a query: the listing also drops recent entries whose file is gone, so a list left with only the
// old path loses the project here.
bool listed(const std::string& id) {
  auto summaries = load_recent_projects();
  if (!summaries.ok()) return false;
  return std::any_of(summaries->begin(), summaries->end(), [&](const auto& s) { return s.id == id; });
}

TEST_F(FileOperationsTest, RenameKilledAtAnyPointLeavesTheProjectListed) {
  const std::string names[2] = {project_path("One.korvane"), project_path("Two.korvane")};
  ASSERT_TRUE(save_project_file(sample_project(names[0], "/nowhere")).ok());
  auto rename_once = [&] {
    // The direction depends on which file exists, so the same call can be repeated: One becomes
    // Two, then Two becomes One. A killed run needs no clean-up before the next.
    const int from = fs::exists(names[0]) ? 0 : 1;
    (void)rename_project_file(names[from], from == 0 ? "Two" : "One");
  };
  // One timed run, which really renames the file, gives the length. Half as much again is added so
  // that the last kills fall near or after the end even when a run is slower.
  const useconds_t span = time_us(rename_once) * 3 / 2;
  constexpr int kKills = 40;
  for (int i = 0; i < kKills; ++i) {
    // The delays are spread evenly: with a span of 6000 us they are 0, 150, 300 and so on up to
    // 5850 us.
    const useconds_t delay = span * i / kKills;
    run_and_kill(rename_once, delay);
    // Exactly one of the two may exist: both would mean a second copy under the old name, neither
    // a lost project.
    EXPECT_NE(fs::exists(names[0]), fs::exists(names[1])) << "killed after " << delay << " us";
    // If the list were changed only after the move, a kill in between would leave just the old
    // path in it. The new path therefore has to be in the list before the file moves.
    EXPECT_TRUE(listed("proj-1")) << "killed after " << delay << " us";
  }
}

TEST_F(FileOperationsTest, DuplicateKilledAtAnyPointNeverShowsTheSourcesId) {
  const std::string demo = project_path("Demo.korvane");
  ASSERT_TRUE(save_project_file(sample_project(demo, "/nowhere")).ok());
  const useconds_t span = time_us([&] { ASSERT_TRUE(duplicate_project_file(demo).ok()); }) * 3 / 2;
  constexpr int kKills = 25;
  for (int i = 0; i < kKills; ++i) run_and_kill([&] { (void)duplicate_project_file(demo); }, span * i / kKills);

  size_t hidden = 0;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 tests for a prefix. Such hidden names belong to copies not yet
    // finished, so they are only counted and aged here, not loaded.
    if (name.rfind(".korvane-", 0) == 0) {
      ++hidden;
      // As if the killed copies were left a while ago.
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
      continue;
    }
    if (!entry.is_regular_file() || entry.path().extension() != ".korvane" || entry.path() == demo) continue;
    auto copy = load_project_file(entry.path().string(), {}, false);
    // Each visible copy has to load and carry its own id and name, so these must be set before the
    // file gets its visible name. An empty file that merely holds a name would fail here too.
    ASSERT_TRUE(copy.ok()) << name << ": " << error_text(copy.error());
    EXPECT_NE(copy->metadata.id, "proj-1") << name;
    EXPECT_EQ(copy->metadata.name, "Demo Copy") << name;
  }
  // Copies cut off by a kill go with the next backup of the project.
  ASSERT_TRUE(save_project_file(sample_project(demo, "/nowhere")).ok());
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    // The loop above made the leftovers five minutes old, since a fresh one might belong to a
    // running copy and would be kept. The count only serves the failure message.
    EXPECT_NE(entry.path().filename().string().rfind(".korvane-", 0), 0u) << entry.path() << " of " << hidden;
  }
}

// Nothing is left of a creation that failed for want of space, so the next
// one takes the name.
TEST_F(FileOperationsTest, CreateOnAFullDiskLeavesNoFile) {
  const fs::path folder = temp.path() / "full";
  SmallDisk disk(folder, "16k");
  if (disk.mounted()) {
    // The reserved file has to be taken away again when filling it fails; otherwise an empty
    // project would stay and the next attempt would be named "Full 2".
    auto created = create_project_file(request_for("Full", folder.string()));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().kind, ErrorKind::Database) << error_text(created.error());
    ASSERT_TRUE(disk.remount("size=4m"));
  } else {
    // No mounting here: a file size limit makes the writes fail the same way.
    fs::create_directories(folder);
    // The limit is set in a child process, because it would otherwise hold for the rest of this
    // test program, including the second creation below.
    const pid_t child = ::fork();
    if (child == 0) {
      const struct rlimit limit{16384, 16384};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // By default this signal ends the process when a file grows past the limit. Ignored, it lets
      // the write fail with an error that the creation can handle.
      std::signal(SIGXFSZ, SIG_IGN);
      ::_exit(create_project_file(request_for("Full", folder.string())).ok() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child exits with 0 when the creation failed, as it should, and with 1 when it succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(count_files(folder), 0u);
  auto again = create_project_file(request_for("Full", folder.string()));
  ASSERT_TRUE(again.ok()) << error_text(again.error());
  EXPECT_EQ(again->path, (folder / "Full.korvane").string());
}

TEST_F(FileOperationsTest, PathsSQLiteCannotTakeAreNamed) {
  const std::string long_stem(250, 'n');
  // 250 bytes of stem and 8 of extension make 258, above the 255 that the expected message gives
  // as the limit.
  const std::string long_name = long_stem + ".korvane";
  const std::string name_text = "Project error: The project's file name is too long (258 bytes, at most 255): " + long_name;
  fs::path deep = temp.path();
  while (deep.native().size() < 480) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const std::string deep_path = (deep / "Deep.korvane").string();
  const std::string deep_text = "Project error: The project's path is too long (" + std::to_string(deep_path.size()) +
                                " bytes, at most 504): " + deep_path;
  // A precondition for the checks below. Each step of the loop adds 41 bytes, so it ends between
  // 480 and 520, and "/Deep.korvane" adds 13 more; the exact sum depends on the length of the test
  // folder's path.
  ASSERT_GT(deep_path.size(), 504u);

  // No such file exists, and the answer is about the length of the name all the same, so that
  // check has to come before any attempt to open the file.
  auto loaded = load_project_file(project_path(long_name));
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(error_text(loaded.error()), name_text);
  Status saved = save_project_file(sample_project(deep_path, "/nowhere"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(error_text(saved.error()), deep_text);
  auto created = create_project_file(request_for(long_stem, temp.path().string()));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(error_text(created.error()), name_text);
  created = create_project_file(request_for("Deep", deep.string()));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(error_text(created.error()), deep_text);
  EXPECT_EQ(count_files(deep), 0u);

  // A rename to such a name is refused before the file moves.
  const std::string trip = project_path("Trip.korvane");
  ASSERT_TRUE(save_project_file(sample_project(trip, "/nowhere")).ok());
  auto renamed = rename_project_file(trip, long_stem);
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(error_text(renamed.error()), name_text);
  EXPECT_TRUE(fs::exists(trip));
}

TEST_F(FileOperationsTest, CollectCopiesTheProjectAndItsMedia) {
  const fs::path media = temp.path() / "media";
  fs::create_directories(media);
  testkit::write_file(media / "clip.mp4", "video bytes");
  ProjectData project = sample_project(project_path("Old.korvane"), media.string());
  project.metadata.name = "De:mo";
  // Two special sources: a folder, which is not copied, and a file ending in .tmp, which is
  // ordinary media and must not be mistaken for a leftover.
  MediaItem folder_item = project.media[0];
  folder_item.id = "med-dir";
  folder_item.source_path = media.string();
  MediaItem tmp_named = project.media[0];
  tmp_named.id = "med-tmp";
  tmp_named.source_path = (media / "clip.tmp").string();
  testkit::write_file(media / "clip.tmp", "tmp media");
  project.media.push_back(folder_item);
  project.media.push_back(tmp_named);
  ASSERT_TRUE(save_project_file(project).ok());

  auto collected = collect_project_to_folder(project.path, (temp.path() / "D").string());
  ASSERT_TRUE(collected.ok()) << error_text(collected.error());
  // The folder is named after the stored project name, made fit for the file system (De:mo becomes
  // De_mo), while the project file keeps its own name.
  const fs::path root = temp.path() / "D" / "De_mo";
  EXPECT_EQ(*collected, root);
  EXPECT_TRUE(fs::is_regular_file(root / "Old.korvane"));
  EXPECT_EQ(testkit::read_file(root / "Media" / "clip.mp4"), "video bytes");
  EXPECT_EQ(testkit::read_file(root / "Media" / "clip.tmp"), "tmp media");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "Media")) names.insert(entry.path().filename().string());
  // The full set also shows what is absent: the media folder itself, the sample's second file,
  // which was never created, and any partial copy.
  EXPECT_EQ(names, (std::set<std::string>{"clip.mp4", "clip.tmp"}));
  auto copy = load_project_file((root / "Old.korvane").string(), {}, false);
  ASSERT_TRUE(copy.ok());
  // Collecting does not rewrite the paths inside the project: the collected file still refers to
  // the media in their original place.
  EXPECT_EQ(copy->media[0].source_path, (media / "clip.mp4").string());
}

// The project is named Demo and lies in a folder Demo, so collecting into the parent makes every
// source its own target. Opening such a target for writing would empty the file before it was
// read.
TEST_F(FileOperationsTest, CollectIntoTheProjectsOwnFolderKeepsItIntact) {
  const fs::path home = temp.path() / "Demo";
  fs::create_directories(home / "Media");
  testkit::write_file(home / "Media" / "clip.mp4", "video bytes");
  const std::string path = (home / "Demo.korvane").string();
  ASSERT_TRUE(save_project_file(sample_project(path, (home / "Media").string())).ok());
  auto collected = collect_project_to_folder(path, temp.path().string());
  ASSERT_TRUE(collected.ok()) << error_text(collected.error());
  EXPECT_EQ(*collected, home);
  EXPECT_EQ(testkit::read_file(home / "Media" / "clip.mp4"), "video bytes");
  auto loaded = load_project_file(path, {}, false);
  ASSERT_TRUE(loaded.ok()) << error_text(loaded.error());
  EXPECT_EQ(loaded->clips.size(), 3u);
}

TEST_F(FileOperationsTest, MergeMatchesTheSameFileThroughALink) {
  const fs::path media = temp.path() / "media";
  fs::create_directories(media);
  testkit::write_file(media / "clip.mp4", "x");
  fs::create_symlink(media, temp.path() / "linked");
  const std::string path = project_path("M.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, media.string())).ok());

  MediaItem same = sample_project(path, media.string()).media[0];
  same.id = "fresh-id";
  // The path goes through the link and a "." part, so it differs as text from the stored one but
  // leads to the same file.
  same.source_path = (temp.path() / "linked" / "." / "clip.mp4").string();
  same.created_at = "2030-01-01T00:00:00Z";
  same.duration_us = 42;
  MediaItem other = same;
  other.id = "other-id";
  other.source_path = (media / "new.mp4").string();
  auto merged = merge_imported_media(path, {same, other});
  ASSERT_TRUE(merged.ok()) << error_text(merged.error());
  ASSERT_EQ(merged->media.size(), 3u);
  // med-1 took over the imported date in 2030 and now sorts after med-2, although it came first
  // before the merge.
  EXPECT_EQ(merged->media[0].id, "med-2");     // ordered by createdAt on load
  EXPECT_EQ(merged->media[1].id, "med-1");     // replaced in place, id kept
  EXPECT_EQ(merged->media[1].duration_us, 42);
  EXPECT_EQ(merged->media[1].source_path, same.source_path);
  EXPECT_EQ(merged->media[2].id, "other-id");
  // The clips refer to media by id. Had the import brought its own id along, this clip would point
  // to an item that no longer exists.
  EXPECT_EQ(merged->clips[0].media_id, std::optional<std::string>("med-1"));
  EXPECT_TRUE(same_source_path("/a//b/./c", "/a/b/c"));
  // Doubled slashes and "." can be dropped from the text alone, but ".." cannot: if b is a link,
  // /a/b/.. need not be /a. Case counts as well.
  EXPECT_FALSE(same_source_path("/a/b/../c", "/a/c"));
  EXPECT_FALSE(same_source_path("/A/b", "/a/b"));
}

// Each change reads the project, alters it and writes it back. If two of them overlapped, the
// later write would drop what the earlier one had added, so they have to run one after the other.
TEST_F(FileOperationsTest, ConcurrentChangesToOneProjectAreAllKept) {
  const std::string path = project_path("C.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop goes on while the thread runs; a reference would
    // give wrong or repeated ids.
    threads.emplace_back([&, i] {
      MediaItem item = sample_project(path, "/nowhere").media[0];
      item.id = "imported-" + std::to_string(i);
      item.source_path = "/imports/" + std::to_string(i) + ".mp4";
      auto merged = merge_imported_media(path, {item});
      EXPECT_TRUE(merged.ok()) << error_text(merged.error());
    });
    threads.emplace_back([&] {
      auto relinked = relink_media_record(path, "med-2", "/elsewhere/song.wav");
      EXPECT_TRUE(relinked.ok()) << error_text(relinked.error());
    });
  }
  for (auto& t : threads) t.join();
  auto loaded = load_project_file(path, {}, false);
  ASSERT_TRUE(loaded.ok());
  // Two items from the sample and six imports. The relinks change one existing item and add none.
  EXPECT_EQ(loaded->media.size(), 8u);
  std::set<std::string> ids;
  for (const MediaItem& item : loaded->media) ids.insert(item.id);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(ids.count("imported-" + std::to_string(i))) << i;
}

TEST_F(FileOperationsTest, Relink) {
  const std::string path = project_path("L.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  const std::string before = testkit::read_file(path);
  auto unknown = relink_media_record(path, "no-such-id", "/x/y.mp4");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(error_text(unknown.error()), "Project error: Media item was not found");

  testkit::write_file(temp.path() / "found.clip.mov", "x");
  auto relinked = relink_media_record(path, "med-1", (temp.path() / "found.clip.mov").string());
  ASSERT_TRUE(relinked.ok()) << error_text(relinked.error());
  // Only the last extension is cut off, so found.clip.mov gives found.clip.
  EXPECT_EQ(relinked->media[0].name, "found.clip");
  // The flag follows from whether the new path exists, while a field such as the codec keeps its
  // old value.
  EXPECT_FALSE(relinked->media[0].missing);
  EXPECT_EQ(relinked->media[0].codec, std::optional<std::string>("h264"));

  // A path that does not exist is accepted: the link is stored and the item marked as missing.
  relinked = relink_media_record(path, "med-2", "/gone/away.wav");
  ASSERT_TRUE(relinked.ok());
  EXPECT_EQ(relinked->media[1].name, "away");
  EXPECT_TRUE(relinked->media[1].missing);

  // The root folder has no file name to take a new name from, so the item keeps the one it had.
  relinked = relink_media_record(path, "med-2", "/");
  ASSERT_TRUE(relinked.ok());
  EXPECT_EQ(relinked->media[1].name, "away");
}

}  // namespace
}  // namespace korvane::storage_test
