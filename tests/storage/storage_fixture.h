// Shared setup of the storage tests: a temporary data root and projects
// folder, and a small project with every kind of row.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "project/records.h"
#include "project/storage/settings_store.h"
#include "testkit/testkit.h"

namespace korvane::storage_test {

namespace fs = std::filesystem;

class StorageTest : public ::testing::Test {
 protected:
  testkit::TempDir temp;
  testkit::ScopedEnv local{"LOCALAPPDATA", (temp.path() / "local").string()};
  testkit::ScopedEnv profile{"USERPROFILE", (temp.path() / "profile").string()};

  fs::path data_dir() const { return temp.path() / "local" / "Korvane"; }
  fs::path settings_path() const { return data_dir() / "settings.json"; }
  fs::path backups_of(const std::string& id) const { return data_dir() / "autosaves" / id; }
  std::string project_path(const std::string& name) const { return (temp.path() / name).string(); }

  AppSettings settings() const {
    auto loaded = load_settings();
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : AppSettings{};
  }
  std::vector<std::string> recent() const { return settings().recent_project_paths; }
};

// 2 sequences, 3 tracks, 2 media items, 3 clips, 2 markers; every field
// set to something that a faulty column mapping would change.
ProjectData sample_project(const std::string& path, const std::string& media_dir);

size_t count_files(const fs::path& folder);
// Runs a shell command line and returns its standard output.
std::string run_capture(const std::string& command);
// Executes SQL on a file through the sqlite3 tool.
void sql(const std::string& path, const std::string& statement);

// Leaves the project file as a writer killed mid-save does: pages of an
// uncommitted change already written into it, and the hot journal that
// undoes them beside it.
void leave_hot_journal(const std::string& path);
inline fs::path journal_of(const std::string& path) { return path + "-journal"; }

// Runs `work` in a child process and kills it after `delay_us`; returns
// once the child is gone.
void run_and_kill(const std::function<void()>& work, useconds_t delay_us);

// A folder on a small file system of its own (a tmpfs), for full-disk and
// read-only cases; mounted only where this process may mount.
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, const std::string& size);
  ~SmallDisk();
  bool mounted() const { return mounted_; }
  bool remount(const std::string& options);

 private:
  fs::path folder_;
  bool mounted_ = false;
};

}  // namespace korvane::storage_test
