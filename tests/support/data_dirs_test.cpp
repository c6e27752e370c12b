// Data folders, the default projects folder and the start log.
#include "support/data_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/testkit.h"

namespace korvane {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

TEST(DataDirs, RootAndProjectsFolderFromEnvironment) {
  TempDir tmp;
  {
    ScopedEnv local("LOCALAPPDATA", tmp.path().string());
    ScopedEnv profile("USERPROFILE", (tmp / "home").string());
    EXPECT_EQ(app_data_dir(), tmp / "Korvane");
    EXPECT_EQ(default_projects_dir(), tmp.path() / "home" / "Documents" / "Korvane Projects");
  }
  {
    ScopedEnv local("LOCALAPPDATA", std::string());
    ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
    EXPECT_EQ(app_data_dir(), tmp / "xdg" / "Korvane");
  }
  {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", "relative");
    ScopedEnv home("HOME", tmp.path().string());
    EXPECT_EQ(app_data_dir(), tmp.path() / ".local" / "share" / "Korvane");
  }
}

TEST(DataDirs, EnsureFoldersCreatesAllInOrder) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", tmp.path().string());
  ScopedEnv profile("USERPROFILE", (tmp / "home").string());
  ASSERT_TRUE(ensure_app_folders().ok());
  for (const char* sub : {"cache", "autosaves", "logs"}) EXPECT_TRUE(std::filesystem::is_directory(tmp / "Korvane" / sub));
  EXPECT_TRUE(std::filesystem::is_directory(default_projects_dir()));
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
  testkit::write_file(tmp / "Korvane" / "cache", "a file in the way");
  Status status = ensure_app_folders();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(error_text(status.error()), "I/O failed: File exists (os error 17)");
  EXPECT_FALSE(std::filesystem::exists(tmp / "Korvane" / "autosaves"));  // later folders not attempted

  ScopedEnv blocked("LOCALAPPDATA", (tmp / "Korvane" / "cache" / "below").string());
  status = ensure_app_folders();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(error_text(status.error()), "I/O failed: Not a directory (os error 20)");
}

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
