// Which paths an asset URL may load, decided before any file is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/channel/asset_scope.h"
#include "shell/channel/byte_range.h"
#include "testkit/testkit.h"

namespace korvane::shell {
namespace {

// Checks which file paths the asset scope lets through, first against a real folder tree and then
// by calling the rule and parser functions directly. The fixture builds one folder inside the
// scope and one outside it, with files, links and a pipe that lead across the border. Each path
// goes through this percent encoder into open_asset, so decoding is tested with the decision: "/a
// b" is sent as "%2Fa%20b". The scope is shared by the calls within a test, so an admit changes
// what later lookups get.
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
  // Runs before each test on fresh folders, so a link or file that one test adds is not there for
  // the next.
  void SetUp() override {
    std::filesystem::create_directories(root.path() / "data" / "cache");
    testkit::write_file(root.path() / "data" / "cache" / "thumb.jpg", "jpeg");
    std::filesystem::create_directories(outside.path() / "picked-folder" / "inner");
    testkit::write_file(outside.path() / "clip.mp4", "video");
    testkit::write_file(outside.path() / "picked-folder" / "inner" / "a.wav", "wave");
    // A pipe has a name like a file, but opening one to read can block until a writer comes, so it
    // has to be turned away rather than read.
    mkfifo((root.path() / "data" / "pipe").c_str(), 0600);
    std::filesystem::create_symlink(outside.path() / "clip.mp4", root.path() / "data" / "link-out.mp4");
    std::filesystem::create_symlink(outside.path(), root.path() / "data" / "link-out-folder");
    std::filesystem::create_symlink(root.path() / "data" / "cache" / "thumb.jpg", root.path() / "data" / "link-in.jpg");
    // The target gone.jpg is not created, which makes this a dangling link whose destination would
    // still lie inside the scope.
    std::filesystem::create_symlink(root.path() / "data" / "cache" / "gone.jpg", root.path() / "data" / "link-gone.jpg");
  }
  int status(const std::string& path) { return open_asset(scope, encode(path)).status; }

  testkit::TempDir root;
  testkit::TempDir outside;
  // Declared after root because its initial folder comes from root.path(), and members are built
  // in the order they are declared.
  AssetScope scope{{root.path() / "data"}};
};

TEST_F(AssetScopeTest, DecidesEachPath) {
  const std::string data = (root.path() / "data").string();
  // The path is a std::string so that the case with a NUL byte in the middle keeps the bytes after
  // it.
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
      {data + "/link-out.mp4", 403},                 // a link inside the scope to a file outside it
      {data + "/link-out-folder/clip.mp4", 403},     // a linked folder leading outside
      {data + "/link-in.jpg", 200},                  // a link that stays inside
      {data + "/link-gone.jpg", 404},
      {data, 403},
      {(outside.path() / "clip.mp4").string(), 403}, // outside the scope
      {"relative/clip.mp4", 403},
      {"", 403},
  };
  for (const auto& c : cases) EXPECT_EQ(status(c.path), c.status) << c.path;
}

// The two names checked last do not exist on disk, yet they expect 403 and not 404: a path outside
// the scope is refused before its existence matters. They also extend admitted names, so a bare
// prefix comparison would let them in.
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

TEST_F(AssetScopeTest, AMediaFileIsAdmittedByItselfNeverAFolder) {
  const std::string clip = (outside.path() / "clip.mp4").string();
  const std::string wav = (outside.path() / "picked-folder" / "inner" / "a.wav").string();
  // The folder exists, but admit_file takes single files, so this call must leave the file beneath
  // it refused.
  scope.admit_file((outside.path() / "picked-folder").string());
  EXPECT_EQ(status(wav), 403);
  // Named through a link, it is served where it really lies.
  std::filesystem::create_symlink(clip, outside.path() / "link.mp4");
  // Admitting the link admits its target, which is why the direct path and the link both answer
  // 200 afterwards.
  scope.admit_file((outside.path() / "link.mp4").string());
  EXPECT_EQ(status(clip), 200);
  EXPECT_EQ(status((outside.path() / "link.mp4").string()), 200);
  EXPECT_EQ(status((outside.path() / "clip.mp4.other").string()), 403);
}

TEST_F(AssetScopeTest, AFileIsAdmittedOnlyWhenItsNameAndWhereItLeadsAreMedia) {
  const auto dir = outside.path();
  testkit::write_file(dir / "secret.pem", "key");
  std::filesystem::create_symlink(dir / "secret.pem", dir / "absolute.mp4");
  std::filesystem::create_symlink("secret.pem", dir / "relative.mp4");
  // Two hops: chain.mp4 leads to absolute.mp4, which leads to secret.pem, so the check has to
  // follow links to the end.
  std::filesystem::create_symlink(dir / "absolute.mp4", dir / "chain.mp4");
  std::filesystem::create_symlink(dir / "clip.mp4", dir / "notes.txt");  // media, by a name that is none
  mkfifo((dir / "pipe.mp4").c_str(), 0600);
  for (const char* name : {"absolute.mp4", "relative.mp4", "chain.mp4", "notes.txt", "pipe.mp4", "secret.pem"}) {
    scope.admit_file((dir / name).string());
    EXPECT_EQ(status((dir / name).string()), 403) << name;
  }
  // notes.txt led to this clip, so a refused link must not admit its target either.
  EXPECT_EQ(status((dir / "clip.mp4").string()), 403);
}

// The paths need not exist, since allows decides on the text alone. "/home/anna" begins with
// "/home/ann" but continues with a letter instead of a separator, and the root itself is not a
// file under the root.
TEST(AssetScopeRoots, MatchWholeFolderNamesOnly) {
  AssetScope scope{{"/home/ann"}};
  EXPECT_TRUE(scope.allows("/home/ann/a.mp4"));
  EXPECT_TRUE(scope.allows("/home/ann/deep/er/a.mp4"));
  EXPECT_FALSE(scope.allows("/home/anna/a.mp4"));
  EXPECT_FALSE(scope.allows("/home/ann"));
}

// The size is 1000 and both ends are inclusive, so the last valid position is 999. A suffix counts
// from the end: "-100" starts at 1000 - 100 = 900, and "-5000" is cut to the whole file. An
// unknown unit means the header is ignored and the whole file is served.
TEST(ByteRanges, ReadTheFirstRangeAgainstTheSize) {
  const struct {
    const char* header;
    ByteRange::Kind kind;
    uint64_t start, end;
  } cases[] = {
      {"bytes=0-99", ByteRange::Part, 0, 99},
      {"bytes=10-", ByteRange::Part, 10, 999},
      {"bytes=-100", ByteRange::Part, 900, 999},
      {"bytes=-5000", ByteRange::Part, 0, 999},
      {"bytes=990-5000", ByteRange::Part, 990, 999},
      {"bytes=990-18446744073709551615", ByteRange::Part, 990, 999},
      {"bytes=990-18446744073709551616", ByteRange::Part, 990, 999},   // beyond 64 bits
      {"bytes=0-99999999999999999999999999", ByteRange::Part, 0, 999},
      {"Bytes = 5-6, 20-30", ByteRange::Part, 5, 6},
      {"bytes=1000-", ByteRange::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", ByteRange::Unsatisfiable, 0, 0},
      {"bytes=-0", ByteRange::Unsatisfiable, 0, 0},
      {"bytes=20-10", ByteRange::Unsatisfiable, 0, 0},
      {"bytes=a-b", ByteRange::Unsatisfiable, 0, 0},
      {"bytes", ByteRange::Unsatisfiable, 0, 0},
      {"items=0-5", ByteRange::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    const ByteRange range = parse_byte_range(c.header, 1000);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    // The positions carry meaning for a Part alone, so the zeros in the other rows are not
    // compared.
    if (c.kind == ByteRange::Part) {
      EXPECT_EQ(range.start, c.start) << c.header;
      EXPECT_EQ(range.end, c.end) << c.header;
    }
  }
}

TEST(AssetContentType, FollowsTheExtensionInAnyCase) {
  EXPECT_EQ(asset_content_type("/a/b.MP4"), "video/mp4");
  EXPECT_EQ(asset_content_type("/a/b.woff2"), "font/woff2");
  // The dot belongs to the folder name, so it must not be taken for the start of an extension.
  EXPECT_EQ(asset_content_type("/a.b/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace korvane::shell
