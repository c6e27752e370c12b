// Finding the media tools and reporting export capabilities.
#include "media/tools.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

// Creates the parent folders first, so a case can name a nested file such as exe/binaries/x
// without preparing its folders.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testkit::write_file(path, "#!/bin/sh\n");
}

// The link /proc/self/exe leads to the running test binary. Lookup beside the executable cannot be
// pointed at a temp folder, so those cases put real files here and must remove them again.
fs::path exe_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// A base name no real tool has, so a stray program on PATH cannot interfere.
std::string tool_name() { return "kvtool" + std::to_string(getpid()); }

TEST(FindTool, SearchOrder) {
  const std::string tool = tool_name();
  const std::string suffixed = tool + "-x86_64-unknown-linux-gnu";
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to the temp folder; "exe/" = beside the test binary
    std::optional<std::string> ffmpeg_dir;
    std::string path_env;
    std::optional<std::string> want;  // relative to the temp folder, or "exe/..."
  };
  // Files are listed without regard to the search order; path_env and ffmpeg_dir decide it. In
  // "first PATH entry wins" both p1 and p2 hold the tool and PATH is p2:p1, so p2 must win.
  const std::vector<Case> cases = {
      {"env folder first", {"env/" + tool, "p1/" + tool}, "env", "p1", "env/" + tool},
      {"env folder tries only the plain name", {"env/" + suffixed, "p1/" + tool}, "env", "p1", "p1/" + tool},
      {"relative env folder is never searched", {"p1/" + tool}, "rel", "p1", "p1/" + tool},
      {"first PATH entry wins", {"p1/" + tool, "p2/" + tool}, std::nullopt, "p2:p1", "p2/" + tool},
      {"empty and relative PATH entries skipped", {tool, "relative/" + tool, "p1/" + tool}, std::nullopt, "::relative:p1", "p1/" + tool},
      {"a folder named like the tool counts", {"p1/" + tool + "/x"}, std::nullopt, "p1", "p1/" + tool},
      {"nothing anywhere", {}, std::nullopt, "p1", std::nullopt},
      {"beside the executable before PATH", {"exe/" + tool, "p1/" + tool}, std::nullopt, "p1", "exe/" + tool},
      {"suffixed name first within a folder",
       {"exe/binaries/" + tool, "exe/binaries/" + suffixed},
       std::nullopt,
       "p1",
       "exe/binaries/" + suffixed},
      {"resources folder searched", {"exe/resources/" + suffixed}, std::nullopt, "", "exe/resources/" + suffixed},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<fs::path> created;
    // Maps a table name to a real path: "exe/binaries/x" loses its first four characters and
    // becomes binaries/x beside the test binary, while "p1/x" lands in this case's temp folder.
    auto resolve = [&](const std::string& rel) {
      return rel.rfind("exe/", 0) == 0 ? exe_dir() / rel.substr(4) : dir.path() / rel;
    };
    for (const auto& f : c.files) {
      touch(resolve(f));
      created.push_back(resolve(f));
    }
    // Rebuilds PATH with temp folder paths but leaves empty entries and "relative" as they are.
    // "::relative:p1" becomes "::relative:<temp>/p1", so the entries that must be skipped really
    // reach find_tool.
    std::string path_env;
    // The <= gives an empty path_env one pass, and would keep an empty last entry after a trailing
    // colon.
    for (size_t start = 0; start <= c.path_env.size();) {
      size_t end = c.path_env.find(':', start);
      if (end == std::string::npos) end = c.path_env.size();
      const std::string entry = c.path_env.substr(start, end - start);
      // Testing start as well as path_env keeps the second colon of "::": at that point the
      // rebuilt text is still empty but start is 1.
      if (!path_env.empty() || start) path_env += ':';
      path_env += entry.empty() || entry == "relative" ? entry : (dir.path() / entry).string();
      start = end + 1;
    }
    // "rel" becomes the bare value p1, which does exist under the working folder set below. Had it
    // been accepted, the result would be a relative path and differ from the absolute one expected
    // through PATH.
    ScopedEnv env_dir("KORVANE_FFMPEG_DIR",
                      c.ffmpeg_dir ? std::optional<std::string>(*c.ffmpeg_dir == "rel" ? "p1" : (dir / *c.ffmpeg_dir).string())
                                   : std::nullopt);
    ScopedEnv env_path("PATH", path_env);
    // Started from the temp folder: nothing relative to it may be found.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    const auto found = find_tool(tool);
    // The working folder is restored before the assertions, because a failing ASSERT_TRUE returns
    // from the test and TempDir then goes away.
    fs::current_path(old_cwd);
    // Files beside the test binary outlive TempDir. Left behind, they would be found ahead of PATH
    // by later cases, which use the same tool name.
    for (const auto& f : created) {
      if (f.string().rfind(exe_dir().string(), 0) == 0) fs::remove_all(f);
    }
    std::error_code ec;
    // fs::remove deletes a folder only when it is empty, and the error code keeps a folder with
    // other content from throwing.
    fs::remove(exe_dir() / "binaries", ec);
    fs::remove(exe_dir() / "resources", ec);
    if (c.want) {
      ASSERT_TRUE(found) << c.what;
      EXPECT_EQ(*found, resolve(*c.want)) << c.what;
    } else {
      EXPECT_FALSE(found) << c.what;
    }
  }
}

TEST(FindTool, MissingToolsMessageNamesBothLinuxFiles) {
  EXPECT_EQ(missing_tools_message(),
            "Place ffmpeg-x86_64-unknown-linux-gnu and ffprobe-x86_64-unknown-linux-gnu in binaries, set "
            "KORVANE_FFMPEG_DIR, or add FFmpeg to PATH.");
  EXPECT_EQ(error_text(tools_unavailable()), "FFmpeg tool is unavailable: " + missing_tools_message());
}

// Walks one folder through three states: no tool, ffprobe alone, then both. PATH is empty so that
// installed tools do not fill the gaps.
TEST(ProbeExportCapabilities, ReportsEachToolAndTheMessageExactly) {
  TempDir dir;
  const std::string formats = R"("supportedFormats":["mp4","webm","gif","wav"])";
  const std::string message = R"("Place ffmpeg-x86_64-unknown-linux-gnu and ffprobe-x86_64-unknown-linux-gnu in binaries, set KORVANE_FFMPEG_DIR, or add FFmpeg to PATH.")";
  const std::string d = dir.path().string();
  ScopedEnv env_dir("KORVANE_FFMPEG_DIR", d);
  ScopedEnv env_path("PATH", "");

  EXPECT_EQ(export_capabilities_response_body(probe_ffmpeg_tools()),
            R"({"ffmpegPath":null,"ffprobePath":null,)" + formats + ",\"missingMessage\":" + message + "}");
  // One tool is not enough: its path is reported, yet the full message naming both files stays
  // until ffmpeg exists too.
  touch(dir / "ffprobe");
  EXPECT_EQ(export_capabilities_response_body(probe_ffmpeg_tools()),
            R"({"ffmpegPath":null,"ffprobePath":")" + d + R"(/ffprobe",)" + formats + ",\"missingMessage\":" + message + "}");
  touch(dir / "ffmpeg");
  EXPECT_EQ(export_capabilities_response_body(probe_ffmpeg_tools()),
            R"({"ffmpegPath":")" + d + R"(/ffmpeg","ffprobePath":")" + d + R"(/ffprobe",)" + formats +
                R"(,"missingMessage":null})");
}

}  // namespace
}  // namespace korvane
