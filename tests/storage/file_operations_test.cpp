// Creating, renaming, duplicating, deleting and collecting project files,
// and merging and relinking media.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "project/storage/project_files.h"
#include "project/storage/recent_projects.h"
#include "project/storage/project_store.h"
#include "storage_fixture.h"

namespace korvane::storage_test {
namespace {

using FileOperationsTest = StorageTest;

NewProjectRequest request_for(const std::string& name, const std::string& folder) {
  return {name, folder, "16:9", 1920, 1080, 30, 1, "#000000", "youtube"};
}

TEST(FileNames, Sanitize) {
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
  EXPECT_EQ(free_project_path(folder, "Holiday"), folder / "Holiday 2.korvane");
  testkit::write_file(folder / "Holiday 2.korvane", "");
  EXPECT_EQ(free_project_path(folder, "Holiday"), folder / "Holiday 4.korvane");
  fs::create_directory(folder / "Trip.korvane");
  EXPECT_EQ(free_project_path(folder, "Trip"), folder / "Trip 2.korvane");
  EXPECT_EQ(free_project_path("", "Trip"), fs::path("Trip.korvane"));
  // Reserving creates the file, so the next search moves on.
  EXPECT_EQ(reserve_project_path(folder, "Trip"), folder / "Trip 2.korvane");
  EXPECT_EQ(reserve_project_path(folder, "Trip"), folder / "Trip 3.korvane");
}

TEST_F(FileOperationsTest, CreateBuildsTheNewProject) {
  const std::string folder = (temp.path() / "new" / "place").string();
  auto created = create_project_file(request_for("  My: Project?  ", folder));
  ASSERT_TRUE(created.ok()) << error_text(created.error());
  const ProjectData& p = *created;
  EXPECT_EQ(p.path, folder + "/My_ Project_.korvane");
  EXPECT_EQ(p.metadata.name, "My: Project?");
  EXPECT_EQ(p.metadata.created_at, p.metadata.modified_at);
  ASSERT_EQ(p.sequences.size(), 1u);
  EXPECT_EQ(p.active_sequence_id, p.sequences[0].id);
  ASSERT_EQ(p.tracks.size(), 3u);
  EXPECT_EQ(p.tracks[0].name, "Text");
  EXPECT_EQ(p.tracks[0].kind, TrackKind::Caption);
  EXPECT_EQ(p.tracks[2].height, 58);
  std::set<std::string> ids{p.metadata.id, p.sequences[0].id, p.tracks[0].id, p.tracks[1].id, p.tracks[2].id};
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(p.metadata.id.size(), 36u);
  EXPECT_EQ(p.metadata.id[14], '4');
  EXPECT_EQ(p.settings.text(), R"({"proxyMode":"automatic","startingPreset":"youtube","timelineZoom":0.00008})");
  EXPECT_EQ(recent().front(), p.path);

  auto loaded = load_project_file(p.path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->tracks, p.tracks);
  EXPECT_EQ(loaded->settings, p.settings);

  auto second = create_project_file(request_for("My: Project?", folder));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, folder + "/My_ Project_ 2.korvane");
}

TEST_F(FileOperationsTest, RenameMovesTheFileAndTheRecentEntry) {
  const std::string trip = project_path("Trip.korvane");
  ASSERT_TRUE(save_project_file(sample_project(trip, "/nowhere")).ok());
  ASSERT_TRUE(save_project_file(sample_project(project_path("Taken.korvane"), "/nowhere")).ok());

  auto refused = rename_project_file(trip, "Taken");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "Project error: A project named Taken.korvane already exists");
  EXPECT_TRUE(fs::exists(trip));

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
  EXPECT_EQ(std::count(list.begin(), list.end(), trip), 0);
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
  EXPECT_NE(first->metadata.id, "proj-1");
  EXPECT_EQ(first->clips, sample_project(demo, "/nowhere").clips);
  auto second = duplicate_project_file(demo);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, project_path("Demo Copy 2.korvane"));
  EXPECT_EQ(second->metadata.name, "Demo Copy");
  auto third = duplicate_project_file(first->path);
  ASSERT_TRUE(third.ok());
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
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "I/O failed: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(temp.path() / "x.korvane" / "inner.txt"));

  const std::string gone = project_path("gone.korvane");
  ASSERT_TRUE(add_recent_project(gone).ok());
  ASSERT_TRUE(add_recent_project("/keep.korvane").ok());
  ASSERT_TRUE(delete_project_file(gone).ok());
  EXPECT_EQ(recent(), std::vector<std::string>{"/keep.korvane"});

  auto wrong = delete_project_file("/keep.txt");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, ErrorKind::PathNotAllowed);

  const std::string real = project_path("Real.korvane");
  ASSERT_TRUE(save_project_file(sample_project(real, "/nowhere")).ok());
  // The system would see only the text before a NUL byte: never that file.
  ASSERT_TRUE(delete_project_file(real + std::string("\0.korvane", 9)).ok());
  EXPECT_TRUE(fs::exists(real));
  ASSERT_TRUE(delete_project_file(real).ok());
  EXPECT_FALSE(fs::exists(real));
  EXPECT_EQ(recent(), std::vector<std::string>{"/keep.korvane"});
}

TEST_F(FileOperationsTest, CollectCopiesTheProjectAndItsMedia) {
  const fs::path media = temp.path() / "media";
  fs::create_directories(media);
  testkit::write_file(media / "clip.mp4", "video bytes");
  ProjectData project = sample_project(project_path("Old.korvane"), media.string());
  project.metadata.name = "De:mo";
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
  const fs::path root = temp.path() / "D" / "De_mo";
  EXPECT_EQ(*collected, root);
  EXPECT_TRUE(fs::is_regular_file(root / "Old.korvane"));
  EXPECT_EQ(testkit::read_file(root / "Media" / "clip.mp4"), "video bytes");
  EXPECT_EQ(testkit::read_file(root / "Media" / "clip.tmp"), "tmp media");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "Media")) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"clip.mp4", "clip.tmp"}));
  auto copy = load_project_file((root / "Old.korvane").string(), {}, false);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->media[0].source_path, (media / "clip.mp4").string());
}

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
  same.source_path = (temp.path() / "linked" / "." / "clip.mp4").string();
  same.created_at = "2030-01-01T00:00:00Z";
  same.duration_us = 42;
  MediaItem other = same;
  other.id = "other-id";
  other.source_path = (media / "new.mp4").string();
  auto merged = merge_imported_media(path, {same, other});
  ASSERT_TRUE(merged.ok()) << error_text(merged.error());
  ASSERT_EQ(merged->media.size(), 3u);
  EXPECT_EQ(merged->media[0].id, "med-2");     // ordered by createdAt on load
  EXPECT_EQ(merged->media[1].id, "med-1");     // replaced in place, id kept
  EXPECT_EQ(merged->media[1].duration_us, 42);
  EXPECT_EQ(merged->media[1].source_path, same.source_path);
  EXPECT_EQ(merged->media[2].id, "other-id");
  EXPECT_EQ(merged->clips[0].media_id, std::optional<std::string>("med-1"));
  EXPECT_TRUE(same_source_path("/a//b/./c", "/a/b/c"));
  EXPECT_FALSE(same_source_path("/a/b/../c", "/a/c"));
  EXPECT_FALSE(same_source_path("/A/b", "/a/b"));
}

TEST_F(FileOperationsTest, ConcurrentChangesToOneProjectAreAllKept) {
  const std::string path = project_path("C.korvane");
  ASSERT_TRUE(save_project_file(sample_project(path, "/nowhere")).ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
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
  EXPECT_EQ(relinked->media[0].name, "found.clip");
  EXPECT_FALSE(relinked->media[0].missing);
  EXPECT_EQ(relinked->media[0].codec, std::optional<std::string>("h264"));

  relinked = relink_media_record(path, "med-2", "/gone/away.wav");
  ASSERT_TRUE(relinked.ok());
  EXPECT_EQ(relinked->media[1].name, "away");
  EXPECT_TRUE(relinked->media[1].missing);

  relinked = relink_media_record(path, "med-2", "/");
  ASSERT_TRUE(relinked.ok());
  EXPECT_EQ(relinked->media[1].name, "away");
}

}  // namespace
}  // namespace korvane::storage_test
