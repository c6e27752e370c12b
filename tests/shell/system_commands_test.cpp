// The system commands' own rules: what reveal asks of the file manager, and
// the diagnostics record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/commands.h"
#include "commands/system_reveal.h"
#include "testkit/testkit.h"

namespace korvane::commands {
namespace {

TEST(RevealInExplorer, RefusesAMissingPathWithItsText) {
  CommandRequest request{"reveal_in_explorer", json::Value{{"path", "/no/such dir/x.korvane"}}, nullptr};
  const Answer answer = reveal_in_explorer(request);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "Path is not allowed: /no/such dir/x.korvane does not exist");
}

TEST(RevealInExplorer, ShowsFilesSelectedAndFoldersThemselves) {
  testkit::TempDir dir;
  const auto file = dir / "my, project.korvane";
  testkit::write_file(file, "x");

  auto plan = plan_reveal(file.string());
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan.value().is_file);
  EXPECT_EQ(plan.value().fallback_folder, dir.path());
  EXPECT_EQ(plan.value().uri, "file://" + dir.path().string() + "/my%2C%20project.korvane");
  const auto args = reveal_dbus_arguments(plan.value());
  EXPECT_EQ(args[6], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(args[7], "array:string:" + plan.value().uri);  // one URI, no "," to split on

  auto folder = plan_reveal(dir.path().string());
  ASSERT_TRUE(folder.ok());
  EXPECT_FALSE(folder.value().is_file);
  EXPECT_EQ(folder.value().fallback_folder, dir.path());
  EXPECT_EQ(reveal_dbus_arguments(folder.value())[6], "org.freedesktop.FileManager1.ShowFolders");
}

TEST(GetDiagnostics, ReportsFoldersAndTools) {
  testkit::TempDir dir;
  testkit::TempDir tools;
  testkit::write_file(tools / "ffmpeg", "#!/bin/sh\n");
  chmod((tools / "ffmpeg").c_str(), 0755);
  testkit::ScopedEnv data("LOCALAPPDATA", dir.path().string());
  testkit::ScopedEnv tool_dir("KORVANE_FFMPEG_DIR", tools.path().string());
  testkit::ScopedEnv path("PATH", std::string("/nonexistent-korvane-bin"));
  const Answer answer = get_diagnostics(CommandRequest{"get_diagnostics", nullptr, nullptr});
  ASSERT_TRUE(answer.ok);
  const std::string root = (dir.path() / "Korvane").string();
  EXPECT_EQ(answer.body, "{\"version\":\"0.1.0\",\"architecture\":\"x86_64-linux\",\"localDataDir\":\"" + root +
                             "\",\"cacheDir\":\"" + root + "/cache\",\"logDir\":\"" + root +
                             "/logs\",\"ffmpegPath\":\"" + (tools / "ffmpeg").string() + "\",\"ffprobePath\":null}");
}

}  // namespace
}  // namespace korvane::commands
