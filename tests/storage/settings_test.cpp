// settings.json: defaults, the pretty file form, undecodable files, and
// concurrent read-modify-writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "project/record_json.h"
#include "project/storage/recent_projects.h"
#include "project/storage/settings_store.h"
#include "storage_fixture.h"

namespace korvane::storage_test {
namespace {

using SettingsTest = StorageTest;

// The eight members stand without braces or a trailing comma so each test can wrap, extend or
// damage them. The five values after the paths differ from the defaults (30 against 45, 4 against
// 10, and so on), so a file that was really decoded cannot be mistaken for a fallback to defaults.
const char* const kValidMembers =
    R"("recentProjectPaths":["/p/a.korvane"],"defaultProjectLocation":"/d","defaultExportLocation":"/e",)"
    R"("autosaveIntervalSeconds":30,"backupCount":4,"reopenLastProject":true,"previewQuality":"half",)"
    R"("proxyMode":"off")";

TEST_F(SettingsTest, FirstStartWritesTheDefaultsInPrettyForm) {
  auto loaded = load_settings();
  ASSERT_TRUE(loaded.ok());
  // The fixture points USERPROFILE into the temporary folder, so both default locations resolve
  // below it.
  const std::string folder = (temp.path() / "profile" / "Documents" / "Korvane Projects").string();
  // Compares every byte: an empty list stays on one line as [] and no newline follows the closing
  // brace.
  EXPECT_EQ(testkit::read_file(settings_path()),
            "{\n  \"recentProjectPaths\": [],\n  \"defaultProjectLocation\": \"" + folder +
                "\",\n  \"defaultExportLocation\": \"" + folder +
                "\",\n  \"autosaveIntervalSeconds\": 45,\n  \"backupCount\": 10,\n  \"reopenLastProject\": false,\n"
                "  \"previewQuality\": \"auto\",\n  \"proxyMode\": \"automatic\"\n}");
  EXPECT_EQ(*loaded, default_settings());
  // Loading also has to create the autosaves folder, not just the file.
  EXPECT_TRUE(fs::is_directory(data_dir() / "autosaves"));
}

TEST_F(SettingsTest, ListEntriesStandOnLinesOfTheirOwnAndSurviveAWrite) {
  AppSettings s = default_settings();
  s.recent_project_paths = {"/a \"quoted\".korvane", std::string("/tab\tand\x01.korvane")};
  ASSERT_TRUE(save_settings_file(s).ok());
  const std::string text = testkit::read_file(settings_path());
  const std::string head =
      "{\n  \"recentProjectPaths\": [\n    \"/a \\\"quoted\\\".korvane\",\n    \"/tab\\tand\\u0001.korvane\"\n  ],\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(settings(), s);
  // A write must leave no .tmp file behind in the data folder.
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
  }
}

TEST_F(SettingsTest, UndecodableFilesReadAsDefaultsAndStayUntouched) {
  // In order: a missing member, a repeated member even with an equal value, a second document,
  // trailing text, an empty file, a byte order mark, 130 balanced nested arrays, and garbage
  // directly after the brace.
  const std::string cases[] = {
      R"({"recentProjectPaths":[],"defaultProjectLocation":"/d","defaultExportLocation":"/e","autosaveIntervalSeconds":30,"backupCount":4,"reopenLastProject":true,"previewQuality":"half"})",
      std::string("{") + kValidMembers + R"(,"backupCount":4})",
      std::string("{") + kValidMembers + "} {}",
      std::string("{") + kValidMembers + "} x",
      "",
      std::string("\xEF\xBB\xBF{") + kValidMembers + "}",
      std::string(130, '[') + std::string(130, ']'),
      std::string("{") + kValidMembers + "}" + "garbage",
  };
  // The count must be a plain unsigned integer, so even 4.0 is refused. The last value is 2^64,
  // one more than 64 unsigned bits can hold.
  const std::pair<const char*, const char*> bad_counts[] = {{"4", "-1"}, {"4", "4.0"}, {"4", "\"4\""}, {"4", "null"},
                                                            {"4", "18446744073709551616"}};
  std::vector<std::string> all(std::begin(cases), std::end(cases));
  for (auto [from, to] : bad_counts) {
    std::string text = std::string("{") + kValidMembers + "}";
    // The quoted name takes 13 characters and the colon one, so offset 14 is the digit itself;
    // with -1 the text becomes "backupCount":-1.
    text.replace(text.find("\"backupCount\":4") + 14, 1, to);
    all.push_back(text);
  }
  // Nothing has been loaded yet in this test, so the folder for the hand-written file must be made
  // first.
  fs::create_directories(data_dir());
  for (const std::string& text : all) {
    SCOPED_TRACE(text.substr(0, 60));
    testkit::write_file(settings_path(), text);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, default_settings());
    // Unlike a missing file, an unreadable one is not replaced by loading, so its content can
    // still be recovered.
    EXPECT_EQ(testkit::read_file(settings_path()), text);
  }
}

TEST_F(SettingsTest, ReadableVariants) {
  fs::create_directories(data_dir());
  // An unknown member and trailing whitespace are tolerated. The second form is an array that
  // gives the eight values by position, in the order of the object's members.
  const std::string cases[] = {
      std::string("{") + kValidMembers + R"(,"extra":{"deep":[1,2]}}  )" + "\r\n\t",
      R"([["/p/a.korvane"],"/d","/e",30,4,true,"half","off"])",
  };
  for (const std::string& text : cases) {
    testkit::write_file(settings_path(), text);
    AppSettings s = settings();
    EXPECT_EQ(s.recent_project_paths, std::vector<std::string>{"/p/a.korvane"});
    EXPECT_EQ(s.backup_count, 4u);
    EXPECT_EQ(s.proxy_mode, "off");
  }
  // The next write keeps only the eight members, in object form.
  ASSERT_TRUE(add_recent_project("/p/b.korvane").ok());
  EXPECT_EQ(testkit::read_file(settings_path()).find("extra"), std::string::npos);
  // The array form was written last, so a leading brace shows that the add changed the form.
  EXPECT_EQ(testkit::read_file(settings_path()).front(), '{');
}

TEST_F(SettingsTest, InvalidUtf8IsAnIoFailure) {
  fs::create_directories(data_dir());
  // The byte 0xFF never occurs in UTF-8. Such a file makes loading fail, whereas text that is
  // merely bad JSON gives defaults.
  testkit::write_file(settings_path(), "{\"a\":\"\xFF\"}");
  auto loaded = load_settings();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(error_text(loaded.error()), "I/O failed: stream did not contain valid UTF-8");
}

TEST_F(SettingsTest, UndecodableFileIsKeptOnceBeforeTheFirstWriteReplacesIt) {
  fs::create_directories(data_dir());
  testkit::write_file(settings_path(), "{ not json");
  ASSERT_TRUE(add_recent_project("/p/x.korvane").ok());
  EXPECT_EQ(testkit::read_file(data_dir() / "settings.json.bad"), "{ not json");
  // The unreadable file counted as defaults with an empty list, so the new path is the only entry.
  EXPECT_EQ(recent(), std::vector<std::string>{"/p/x.korvane"});
  ASSERT_TRUE(add_recent_project("/p/y.korvane").ok());
  // By the second add the settings file is readable again, so the kept copy must still hold the
  // first content.
  EXPECT_EQ(testkit::read_file(data_dir() / "settings.json.bad"), "{ not json");
}

TEST_F(SettingsTest, RecentAddsMoveToTheFrontAndKeepFifty) {
  AppSettings s = default_settings();
  for (int i = 0; i < 60; ++i) s.recent_project_paths.push_back("/p/" + std::to_string(i) + ".korvane");
  ASSERT_TRUE(save_settings_file(s).ok());
  ASSERT_TRUE(add_recent_project("/p/59.korvane").ok());
  auto list = recent();
  // Stops here on a wrong size, since the index checks below would otherwise read past the end.
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0], "/p/59.korvane");
  EXPECT_EQ(list[1], "/p/0.korvane");
  // 59 moves from the end to the front and 0 to 48 fill the other 49 places, so 49 to 58 drop out.
  EXPECT_EQ(list[49], "/p/48.korvane");

  // Paths compare by exact case: /P/0 enters as a new entry, then /p/0 moves from behind /p/59 to
  // the front.
  ASSERT_TRUE(add_recent_project("/P/0.korvane").ok());
  ASSERT_TRUE(add_recent_project("/p/0.korvane").ok());
  list = recent();
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 3),
            (std::vector<std::string>{"/p/0.korvane", "/P/0.korvane", "/p/59.korvane"}));
  EXPECT_EQ(std::count(list.begin(), list.end(), "/p/0.korvane"), 1);
}

TEST_F(SettingsTest, ParallelRecentUpdatesLoseNothing) {
  // Creates the file up front, so the threads compete over updates and not over the first start.
  ASSERT_TRUE(load_settings().ok());
  std::vector<std::thread> threads;
  // 40 stays below the limit of 50, so a shorter list can only mean that one add overwrote
  // another.
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([i] { ASSERT_TRUE(add_recent_project("/p/" + std::to_string(i) + ".korvane").ok()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(recent().size(), 40u);
}

TEST_F(SettingsTest, ParallelRecentUpdatesNeverUndoASettingsSave) {
  ASSERT_TRUE(load_settings().ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < 30; ++i) {
    threads.emplace_back([i] { ASSERT_TRUE(add_recent_project("/p/" + std::to_string(i) + ".korvane").ok()); });
    if (i == 10) {
      // Starts after 11 of the adds and before the other 19, so the save can overlap with adds on
      // either side.
      threads.emplace_back([] {
        AppSettings s = default_settings();
        s.autosave_interval_seconds = 99;
        s.proxy_mode = "always";
        ASSERT_TRUE(save_settings_file(s).ok());
      });
    }
  }
  for (auto& t : threads) t.join();
  AppSettings s = settings();
  // An add that read 45 before the save and wrote its whole copy afterwards would bring 45 back;
  // reading and writing must therefore be one step that excludes other writers.
  EXPECT_EQ(s.autosave_interval_seconds, 99u);
  EXPECT_EQ(s.proxy_mode, "always");
}

}  // namespace
}  // namespace korvane::storage_test
