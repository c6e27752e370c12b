// Data folders, the default projects folder and the start log.
#include "support/data_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "testkit/testkit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

// The blocks walk down the order of sources for the data folder: `LOCALAPPDATA`, then
// `XDG_DATA_HOME`, then `.local/share` below `HOME`.
TEST(DataDirs, RootAndProjectsFolderFromEnvironment) {
  TempDir tmp;
  {
    ScopedEnv local("LOCALAPPDATA", tmp.path().string());
    ScopedEnv profile("USERPROFILE", (tmp / "home").string());
    EXPECT_EQ(app_data_dir(), tmp / "Korvane");
    EXPECT_EQ(default_projects_dir(), tmp.path() / "home" / "Documents" / "Korvane Projects");
  }
  {
    // An empty value counts as unset, so the next source is used.
    ScopedEnv local("LOCALAPPDATA", std::string());
    ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
    EXPECT_EQ(app_data_dir(), tmp / "xdg" / "Korvane");
  }
  {
    // `std::nullopt` removes the variable for the length of the block, unlike the empty string
    // above.
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", "relative");
    ScopedEnv home("HOME", tmp.path().string());
    EXPECT_EQ(app_data_dir(), tmp.path() / ".local" / "share" / "Korvane");
  }
}

// A relative folder from the environment would be resolved against the
// folder the app happens to start in: it is passed over.
TEST(DataDirs, RelativeEnvironmentFoldersAreIgnored) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", "relative/local");
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
  ScopedEnv profile("USERPROFILE", "relative");
  // Cleared so that a value set on the machine running the test cannot influence the projects
  // folder.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", (tmp / "home").string());
  EXPECT_EQ(app_data_dir(), tmp / "xdg" / "Korvane");
  EXPECT_EQ(default_projects_dir(), tmp.path() / "home" / "Documents" / "Korvane Projects");
  {
    // These stack on the outer overrides and end with the block. No variable now holds an absolute
    // folder, so the result depends on the machine, and only what holds on every account is
    // checked.
    ScopedEnv no_xdg("XDG_DATA_HOME", "rel");
    ScopedEnv relative_home("HOME", "rel-home");
    const fs::path data = app_data_dir();
    EXPECT_TRUE(data.is_absolute()) << data;  // the account's home folder
    EXPECT_EQ(data.filename(), "Korvane");
    EXPECT_TRUE(default_projects_dir().is_absolute());
  }
}

// A folder whose path is not UTF-8 would come back from its text as
// another folder: start-up fails naming it, and nothing is created.
TEST(DataDirs, FoldersThatAreNotUtf8FailNamingThem) {
  TempDir tmp;
  // The single byte E9 is é in Latin-1 but an unfinished sequence in UTF-8. The messages show it
  // as U+FFFD, the bytes EF BF BD.
  const std::string bad = (tmp / "caf\xE9").string();
  {
    ScopedEnv local("LOCALAPPDATA", bad);
    ScopedEnv profile("USERPROFILE", (tmp / "profile").string());
    Status status = ensure_app_folders();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(error_text(status.error()), "I/O failed: the data folder's path is not valid UTF-8: " +
                                              tmp.path().string() + "/caf\xEF\xBF\xBD/Korvane");
    // The log lies below the same data folder, so it must be refused too instead of creating a
    // folder under another name.
    EXPECT_FALSE(log_app_start().ok());
  }
  {
    // With the other sources removed, the bad `HOME` reaches the data folder through the
    // `.local/share` fallback, and that folder is the one named.
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
    ScopedEnv home("HOME", bad);
    Status status = ensure_app_folders();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(error_text(status.error()), "I/O failed: the data folder's path is not valid UTF-8: " +
                                              tmp.path().string() + "/caf\xEF\xBF\xBD/.local/share/Korvane");
  }
  {
    // The data folder is good this time and only the projects folder is bad. The call must still
    // fail before it creates `local`.
    ScopedEnv local("LOCALAPPDATA", (tmp / "local").string());
    ScopedEnv profile("USERPROFILE", bad);
    Status status = ensure_app_folders();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(error_text(status.error()), "I/O failed: the projects folder's path is not valid UTF-8: " +
                                              tmp.path().string() + "/caf\xEF\xBF\xBD/Documents/Korvane Projects");
  }
  // An empty root after all three blocks shows that both paths are checked before the first folder
  // is made. `made.front()` is evaluated only when the expectation fails, so never on an empty
  // vector.
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(tmp.path())) made.push_back(entry.path());
  EXPECT_TRUE(made.empty()) << made.front();
}

TEST(DataDirs, EnsureFoldersCreatesAllInOrder) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", tmp.path().string());
  ScopedEnv profile("USERPROFILE", (tmp / "home").string());
  ASSERT_TRUE(ensure_app_folders().ok());
  for (const char* sub : {"cache", "autosaves", "logs"}) EXPECT_TRUE(std::filesystem::is_directory(tmp / "Korvane" / sub));
  EXPECT_TRUE(std::filesystem::is_directory(default_projects_dir()));
  // The mask drops the file type bits from the mode. What remains must be 0700: access for the
  // owner alone.
  struct stat st{};
  ASSERT_EQ(stat((tmp / "Korvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_TRUE(ensure_app_folders().ok());  // existing folders are fine
}

TEST(DataDirs, FailuresAreIoWithTheSystemText) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", tmp.path().string());
  ScopedEnv profile("USERPROFILE", (tmp / "home").string());
  std::filesystem::create_directories(tmp / "Korvane");
  // A plain file sits where the first subfolder belongs, so creating that folder fails with
  // EEXIST, number 17.
  testkit::write_file(tmp / "Korvane" / "cache", "a file in the way");
  Status status = ensure_app_folders();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(error_text(status.error()), "I/O failed: File exists (os error 17)");
  EXPECT_FALSE(std::filesystem::exists(tmp / "Korvane" / "autosaves"));  // later folders not attempted

  // The root now lies below that plain file, so the path cannot be walked at all and the error is
  // ENOTDIR, number 20.
  ScopedEnv blocked("LOCALAPPDATA", (tmp / "Korvane" / "cache" / "below").string());
  status = ensure_app_folders();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(error_text(status.error()), "I/O failed: Not a directory (os error 20)");
}

// `ensure_app_folders` is not called first: the log has to create its own folder. Comparing the
// whole file shows that the second start appends instead of overwriting.
TEST(DataDirs, StartLogAppendsOneLinePerStart) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", tmp.path().string());
  ASSERT_TRUE(log_app_start().ok());
  ASSERT_TRUE(log_app_start().ok());
  EXPECT_EQ(testkit::read_file(tmp / "Korvane" / "logs" / "korvane.log"),
            "Korvane 0.1.0 started\nKorvane 0.1.0 started\n");
}

}  // namespace
}  // namespace korvane
