// The project and settings commands end to end through the dispatcher,
// with real project files and settings.json in a temporary data root.
#include <gtest/gtest.h>

#include <future>

#include "host/dispatcher.h"
#include "host/runtime.h"
#include "testkit/command_testkit.h"
#include "testkit/testkit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Each test runs on its own temporary root, with both environment variables pointing below it. The
// order of the fields matters: the overrides take their paths from `temp`, so it is built first,
// and `runtime` is declared last so that it is destroyed before the overrides and the folder go.
class StorageCommandsTest : public ::testing::Test {
 protected:
  testkit::TempDir temp;
  testkit::ScopedEnv local{"LOCALAPPDATA", (temp.path() / "local").string()};
  testkit::ScopedEnv profile{"USERPROFILE", (temp.path() / "profile").string()};
  TaskRuntime runtime{2};

  // Blocks until the answer arrives, so a test's calls run strictly one after another and each
  // finds the files the previous one left.
  Answer call(const std::string& name, const std::string& args = "{}") {
    return testkit::call_command(runtime, name, json::Value::parse(args));
  }
  fs::path settings_path() const { return temp.path() / "local" / "Korvane" / "settings.json"; }
};

TEST_F(StorageCommandsTest, SettingsCommands) {
  // Nothing has been saved yet, so the answer holds the defaults, and an argument the command does
  // not know is ignored.
  Answer got = call("get_settings", R"({"ignored":1})");
  ASSERT_TRUE(got.ok) << got.body;
  const std::string folder = (temp.path() / "profile" / "Documents" / "Korvane Projects").string();
  // The body is compared as text, so the order of the members is checked along with their values.
  EXPECT_EQ(got.body, R"({"recentProjectPaths":[],"defaultProjectLocation":")" + folder +
                          R"(","defaultExportLocation":")" + folder +
                          R"(","autosaveIntervalSeconds":45,"backupCount":10,"reopenLastProject":false,)"
                          R"("previewQuality":"auto","proxyMode":"automatic"})");
  // Kept to show below that a refused save leaves the file byte for byte as it was.
  const std::string stored = testkit::read_file(settings_path());

  // Only `backupCount` is refused here: an interval of 0 is accepted by the next save.
  Answer bad = call("save_settings", R"({"settingsValue":{"recentProjectPaths":[],"defaultProjectLocation":"/d",
      "defaultExportLocation":"/e","autosaveIntervalSeconds":0,"backupCount":-1,"reopenLastProject":true,
      "previewQuality":"full","proxyMode":"off"}})");
  EXPECT_EQ(bad, Answer::failure("invalid args `settingsValue` for command `save_settings`: invalid value: "
                                 "integer `-1`, expected u64"));
  EXPECT_EQ(testkit::read_file(settings_path()), stored);

  // The values 0 and 100000 are stored without clamping, and `extra` is dropped: the body read
  // back does not have it.
  Answer saved = call("save_settings", R"({"settingsValue":{"recentProjectPaths":["/a.korvane"],
      "defaultProjectLocation":"/d","defaultExportLocation":"/e","autosaveIntervalSeconds":0,
      "backupCount":100000,"reopenLastProject":true,"previewQuality":"full","proxyMode":"off","extra":1}})");
  EXPECT_EQ(saved, Answer::null());
  got = call("get_settings");
  EXPECT_EQ(got.body, R"({"recentProjectPaths":["/a.korvane"],"defaultProjectLocation":"/d",)"
                      R"("defaultExportLocation":"/e","autosaveIntervalSeconds":0,"backupCount":100000,)"
                      R"("reopenLastProject":true,"previewQuality":"full","proxyMode":"off"})");

  // The path is looked for in the raw file, so the removal must have reached the disk and not just
  // the answer.
  EXPECT_EQ(call("remove_recent_project", R"({"path":"/a.korvane"})"), Answer::null());
  EXPECT_EQ(testkit::read_file(settings_path()).find("/a.korvane"), std::string::npos);
}

// The steps build on each other: the names and paths expected later come from the save and the
// rename before them.
TEST_F(StorageCommandsTest, ProjectLifecycle) {
  const std::string folder = (temp.path() / "projects").string();
  Answer created = call("create_project", R"({"request":{"name":"Trip","saveLocation":")" + folder +
                                              R"(","aspectRatio":"16:9","width":1920,"height":1080,)"
                                              R"("frameRateNum":30,"frameRateDen":1,"backgroundColor":"#000000",)"
                                              R"("startingPreset":"blank"}})");
  ASSERT_TRUE(created.ok) << created.body;
  json::Value project = json::Value::parse(created.body);
  const std::string path = folder + "/Trip.korvane";
  EXPECT_EQ(project["path"], path);

  Answer opened = call("open_project", R"({"path":")" + path + R"("})");
  ASSERT_TRUE(opened.ok) << opened.body;
  json::Value loaded = json::Value::parse(opened.body);
  EXPECT_EQ(loaded["tracks"], project["tracks"]);

  // Only the name inside the project changes. The file stays `Trip.korvane`, which is why the list
  // below pairs the new name with the old path.
  loaded["metadata"]["name"] = "Trip edited";
  loaded["unknownKey"] = true;
  EXPECT_EQ(call("save_project", json::Value{{"project", loaded}}.dump()), Answer::null());

  // The marker decodes well but names a sequence the project lacks, so the refusal comes from the
  // database and not from the argument check.
  json::Value broken = loaded;
  broken["markers"] = json::Value::parse(R"([{"id":"m","sequenceId":"nope","timeUs":0,"name":"x","color":"#fff"}])");
  EXPECT_EQ(call("save_project", json::Value{{"project", broken}}.dump()),
            Answer::failure("Project database failed: FOREIGN KEY constraint failed"));

  // A fractional width is refused while the argument is decoded. Only the start of the message is
  // fixed here.
  json::Value fractional = loaded;
  fractional["metadata"]["width"] = 1920.5;
  Answer refused = call("save_project", json::Value{{"project", fractional}}.dump());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body.rfind("invalid args `project` for command `save_project`: ", 0), 0u) << refused.body;

  Answer listed = call("list_recent_projects", R"({"any":"key"})");
  ASSERT_TRUE(listed.ok) << listed.body;
  json::Value summaries = json::Value::parse(listed.body);
  // Creating, opening and saving the same path leaves one entry, not three.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["name"], "Trip edited");
  EXPECT_EQ(summaries[0]["path"], path);

  // The copy is named after the project's saved name, not its file: `Trip edited` gives `Trip
  // edited Copy.korvane`.
  Answer duplicated = call("duplicate_project", R"({"path":")" + path + R"("})");
  ASSERT_TRUE(duplicated.ok) << duplicated.body;
  EXPECT_EQ(json::Value::parse(duplicated.body)["path"], folder + "/Trip edited Copy.korvane");

  Answer renamed = call("rename_project", R"({"path":")" + path + R"(","newName":"Road"})");
  ASSERT_TRUE(renamed.ok) << renamed.body;
  EXPECT_EQ(json::Value::parse(renamed.body)["path"], folder + "/Road.korvane");

  // The files go into a folder named after the project below the destination, and the answer is a
  // bare JSON string, hence the quotes.
  Answer collected =
      call("collect_project_files", R"({"path":")" + folder + R"(/Road.korvane","destination":")" + folder + R"(/out"})");
  EXPECT_EQ(collected, Answer::json("\"" + folder + "/out/Road\""));

  // The last extension decides, so `.korvane.bak` is refused for its name.
  EXPECT_EQ(call("open_project", R"({"path":")" + folder + R"(/Road.korvane.bak"})"),
            Answer::failure("Path is not allowed: " + folder + "/Road.korvane.bak is not a .korvane project"));
  EXPECT_EQ(call("relink_media", R"({"projectPath":")" + folder + R"(/Road.korvane","mediaId":"x","newPath":"/y"})"),
            Answer::failure("Project error: Media item was not found"));
  EXPECT_EQ(call("delete_project", R"({"path":")" + folder + R"(/Road.korvane"})"), Answer::null());
  EXPECT_FALSE(fs::exists(folder + "/Road.korvane"));
  // The missing key is reported, not the path, which names no project made here.
  EXPECT_EQ(call("rename_project", R"({"path":"/x.korvane"})"),
            Answer::failure("invalid args `newName` for command `rename_project`: command rename_project missing "
                            "required key newName"));
}

}  // namespace
}  // namespace korvane
