// Saving and loading project files: round trip, schema, column rules, failures.
#include <gtest/gtest.h>

#include "project/storage/project_file_access.h"
#include "project/storage/project_store.h"
#include "storage_fixture.h"

namespace korvane::storage_test {
namespace {

using ProjectFileTest = StorageTest;

TEST_F(ProjectFileTest, RoundTripKeepsEveryFieldButTheSaveStamps) {
  const std::string path = project_path("Demo.korvane");
  testkit::write_file(temp.path() / "clip.mp4", "x");
  testkit::write_file(temp.path() / "song.wav", "x");
  ProjectData sent = sample_project(path, temp.path().string());
  ASSERT_TRUE(save_project_file(sent).ok());

  auto loaded = load_project_file(path);
  ASSERT_TRUE(loaded.ok()) << error_text(loaded.error());
  ProjectData expected = sent;
  expected.metadata.modified_at = loaded->metadata.modified_at;
  expected.metadata.schema_version = 1;
  expected.metadata.duration_us = 4000000;  // latest clip end: clip-3 2.5 s + 1.5 s
  EXPECT_EQ(*loaded, expected);
  EXPECT_NE(loaded->metadata.modified_at, sent.metadata.modified_at);
  EXPECT_EQ(run_capture("sqlite3 '" + path + "' 'SELECT properties_json FROM clips WHERE id=\"clip-1\"'"),
            "{\"alpha\":{\"b\":null,\"y\":[1,2.5,\"x\"]},\"mid\":true,\"zeta\":1}\n");
}

}  // namespace
}  // namespace korvane::storage_test
