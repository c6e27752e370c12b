// Which paths an asset URL may load, decided before any file is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/channel/asset_scope.h"
#include "testkit/testkit.h"

namespace korvane::shell {
namespace {

std::string encode(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root.path() / "data" / "cache");
    testkit::write_file(root.path() / "data" / "cache" / "thumb.jpg", "jpeg");
    std::filesystem::create_directories(outside.path() / "picked-folder" / "inner");
    testkit::write_file(outside.path() / "clip.mp4", "video");
    testkit::write_file(outside.path() / "picked-folder" / "inner" / "a.wav", "wave");
    mkfifo((root.path() / "data" / "pipe").c_str(), 0600);
  }
  int status(const std::string& path) { return open_asset(scope, encode(path)).status; }

  testkit::TempDir root;
  testkit::TempDir outside;
  AssetScope scope{{root.path() / "data"}};
};

TEST_F(AssetScopeTest, DecidesEachPath) {
  const std::string data = (root.path() / "data").string();
  const struct {
    std::string path;
    int status;
  } cases[] = {
      {data + "/cache/thumb.jpg", 200},
      {data + "/cache/stale.jpg", 404},              // in scope but deleted: not found, not forbidden
      {data + "/missing-folder/x.jpg", 404},
      {data + "/cache/../cache/thumb.jpg", 403},     // climbs with ".."
      {data + "/cache/thumb.jpg" + std::string(1, '\0') + "x", 403},
      {data + "/cache", 403},                        // a folder
      {data + "/pipe", 403},                         // not a regular file
      {data, 403},
      {(outside.path() / "clip.mp4").string(), 403}, // outside the scope
      {"relative/clip.mp4", 403},
      {"", 403},
  };
  for (const auto& c : cases) EXPECT_EQ(status(c.path), c.status) << c.path;
}

TEST_F(AssetScopeTest, DialogPicksAreAdmittedForTheRun) {
  const std::string clip = (outside.path() / "clip.mp4").string();
  const std::string wav = (outside.path() / "picked-folder" / "inner" / "a.wav").string();
  EXPECT_EQ(status(clip), 403);
  EXPECT_EQ(status(wav), 403);
  scope.admit(clip);
  scope.admit((outside.path() / "picked-folder").string());
  EXPECT_EQ(status(clip), 200);
  EXPECT_EQ(status(wav), 200);  // a picked folder admits what is under it
  EXPECT_EQ(status((outside.path() / "clip.mp4.other").string()), 403);
  EXPECT_EQ(status((outside.path() / "picked-folderX").string()), 403);
}

TEST(AssetScopeRoots, MatchWholeFolderNamesOnly) {
  AssetScope scope{{"/home/ann"}};
  EXPECT_TRUE(scope.allows("/home/ann/a.mp4"));
  EXPECT_TRUE(scope.allows("/home/ann/deep/er/a.mp4"));
  EXPECT_FALSE(scope.allows("/home/anna/a.mp4"));
  EXPECT_FALSE(scope.allows("/home/ann"));
}

TEST(AssetContentType, FollowsTheExtensionInAnyCase) {
  EXPECT_EQ(asset_content_type("/a/b.MP4"), "video/mp4");
  EXPECT_EQ(asset_content_type("/a/b.woff2"), "font/woff2");
  EXPECT_EQ(asset_content_type("/a.b/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace korvane::shell
