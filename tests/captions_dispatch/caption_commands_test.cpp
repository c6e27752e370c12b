// The caption commands through the dispatcher: argument texts, job ids,
// cancellation through the registry, and one whole job with the real
// whisper-cli on a random-weight model.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "testkit/command_testkit.h"
#include "testkit/testkit.h"
#include "../captions/caption_fixture.h"
#include "../captions/random_model.h"
#include "captions/job_registry.h"
#include "host/dispatcher.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using captiontest::json;

class CaptionCommands : public ::testing::Test {
 protected:
  // The model is written under the resource directory given to app, while the tools directory
  // stays empty: each test that gets as far as recognition puts its own recogniser there first. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    captiontest::make_tone(dir / "tone.wav", 5.0, 440);
    app.resources = dir / "resources";
    ASSERT_TRUE(testing::write_random_whisper_model(app.resources / "models/whisper/ggml-base.en-q5_1.bin"));
    fs::create_directories(dir / "tools");
  }

  // Starts a command without waiting, so a test can act while the job runs. The promise is shared
  // because the callback may outlive this function, and because std::promise can't be copied,
  // which a callback kept in a std::function would require.
  std::future<Answer> start(const std::string& name, const json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    const bool taken = dispatch_command(runtime, CommandRequest{name, args, &app},
                                        [promise](Answer a) { promise->set_value(std::move(a)); });
    EXPECT_TRUE(taken);
    return future;
  }
  Answer call(const std::string& name, const json& args) { return testkit::call_command(runtime, name, args, &app); }

  // A valid request that tests then alter. The clip runs from 0 to 5000000 microseconds, the full
  // 5.0 seconds of the tone. The job id goes in untouched, so blanks around it reach the command.
  json request(const std::string& job_id) {
    const ProjectData project = captiontest::project_with({captiontest::media_item("m1", dir / "tone.wav")},
                                                          {captiontest::clip("c1", "m1", 0, 5000000)});
    return json{{"jobId", job_id},
                {"project", json::parse(captiontest::project_json(project))},
                {"source", "entireTimeline"},
                {"language", "en"},
                {"destination", "newTrack"}};
  }

  // Declaration order matters: dir comes first because both environment values are built from it,
  // and they are set before runtime is constructed. Destruction runs backwards, so runtime goes
  // first, while app, the environment and the directory still exist.
  testkit::TempDir dir;
  testkit::ScopedEnv data{"LOCALAPPDATA", (dir / "data").string()};
  testkit::ScopedEnv tools{"KORVANE_FFMPEG_DIR", (dir / "tools").string()};
  captiontest::RecordingApp app;
  TaskRuntime runtime{2};
};

TEST_F(CaptionCommands, ArgumentAndIdRefusals) {
  const std::string prefix = "invalid args `request` for command `generate_captions`: ";
  EXPECT_EQ(call("generate_captions", json::object()).body,
            prefix + "command generate_captions missing required key request");
  EXPECT_EQ(call("generate_captions", {{"request", nullptr}}).body,
            prefix + "invalid type: null, expected struct CaptionGenerateRequest");
  // Each case starts from a fresh valid request, so the text can only come from the one value that
  // was changed. vocabularyPrompt may be absent, as it is in request(), but an explicit null is
  // refused.
  json bad = request("caption-1");
  bad["vocabularyPrompt"] = nullptr;
  EXPECT_EQ(call("generate_captions", {{"request", bad}}).body, prefix + "invalid type: null, expected a string");
  bad = request("caption-1");
  bad["rangeStartUs"] = 1.5;
  EXPECT_EQ(call("generate_captions", {{"request", bad}}).body,
            prefix + "invalid type: floating point `1.5`, expected i64");
  // The expected text holds the normalized id, not the one sent, so " c:\x " is reported without
  // its outer blanks.
  for (const char* id : {"a/b", "..", " c:\\x "}) {
    const Answer answer = call("generate_captions", {{"request", request(id)}});
    EXPECT_EQ(answer, Answer::failure("Path is not allowed: " + captions::normalize_job_id(id))) << id;
  }
  EXPECT_EQ(call("cancel_caption_job", {{"jobId", 5}}).body,
            "invalid args `jobId` for command `cancel_caption_job`: invalid type: integer `5`, expected a string");
  // Cancelling an id that no job has is a success with a null answer, so a cancel that arrives
  // after its job has ended does no harm.
  EXPECT_EQ(call("cancel_caption_job", {{"jobId", "nobody"}}), Answer::null());
  // None of the refusals above may emit an event, which shows they are decided before any progress
  // is reported.
  EXPECT_TRUE(app.events().empty());
}

TEST_F(CaptionCommands, CancelReachesTheJobUnderItsTrimmedId) {
  captiontest::install_stand_in(dir / "tools", {.sleep_seconds = 30});
  auto generating = start("generate_captions", {{"request", request("  caption-1 ")}});
  // The fifth phase is the first transcribing one, as the whole-job test below lists them.
  // Cancelling earlier would test a different stage of the job.
  ASSERT_TRUE(captiontest::wait_until([&] { return app.phases().size() >= 5; })) << "the job never reached recognition";
  EXPECT_TRUE(captions::CAPTION_JOBS.contains("caption-1"));
  // The id is sent with a tab here and with spaces at the start, so the two calls meet only if
  // both sides trim it to caption-1.
  EXPECT_EQ(call("cancel_caption_job", {{"jobId", "caption-1\t"}}), Answer::null());
  // Five seconds against a sleep of 30 shows that the cancel interrupts the recogniser instead of
  // waiting for it. The check is fatal because get() would otherwise block.
  ASSERT_EQ(generating.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(generating.get(), Answer::failure("Caption generation canceled."));
  // The registry is global to the process, so an entry left behind would still be there for later
  // tests. It must be gone by the time the answer arrives.
  EXPECT_FALSE(captions::CAPTION_JOBS.contains("caption-1"));
  for (const json& p : app.progress()) EXPECT_EQ(p["jobId"], "caption-1");
}

TEST_F(CaptionCommands, ABlankIdRunsUnderAFreshUuid) {
  captiontest::install_stand_in(dir / "tools", {.json = R"({"transcription":[]})"});
  const Answer answer = call("generate_captions", {{"request", request("   ")}});
  ASSERT_TRUE(answer.ok) << answer.body;
  const json result = json::parse(answer.body);
  // A UUID has 32 hex digits and 4 hyphens, 36 characters. Index 14 follows groups of 8 and 4
  // digits and two hyphens plus... the third group's first digit, which is the version, 4 for a
  // random one.
  const std::string id = result["jobId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(result["captions"], json::array());
  // The request asks for "en", but the recogniser's file has no result, so the answer's language
  // comes from that file and is null.
  EXPECT_EQ(result["language"], nullptr);
  for (const json& p : app.progress()) EXPECT_EQ(p["jobId"], id);
}

TEST_F(CaptionCommands, WholeJobWithTheRealRecogniser) {
  const auto whisper = captiontest::real_whisper_cli();
  // Skips where the tool hasn't been built, since this test needs the real program.
  KORVANE_SKIP_UNLESS_AVAILABLE(whisper.has_value(), "whisper-cli is not built here; run scripts/build-whisper.sh (setup does)");
  fs::create_symlink(*whisper, dir / "tools/whisper-cli");
  captiontest::make_speech(dir / "speech.wav");
  // request() always describes the tone, so its project is replaced by one whose clip covers 3
  // seconds of the speech file.
  json args = request("caption-e2e");
  const ProjectData project = captiontest::project_with({captiontest::media_item("m1", dir / "speech.wav")},
                                                        {captiontest::clip("c1", "m1", 0, 3000000)});
  args["project"] = json::parse(captiontest::project_json(project));

  const Answer answer = call("generate_captions", {{"request", args}});
  ASSERT_TRUE(answer.ok) << answer.body;
  const json result = json::parse(answer.body);
  EXPECT_EQ(result["jobId"], "caption-e2e");
  EXPECT_EQ(result["language"], "en");
  EXPECT_EQ(result["destination"], "newTrack");
  ASSERT_TRUE(result["captions"].is_array());
  // Only the presence of a caption is checked, because random weights give no meaningful words.
  EXPECT_GE(result["captions"].size(), 1u) << "speech gave no caption";
  captiontest::expect_progress_to_the_end(app.progress());
  // Matches the raw text from position 0 to pin the order of the keys, which the parsed checks
  // above can't see.
  EXPECT_EQ(answer.body.rfind(R"({"jobId":"caption-e2e","language":"en","destination":"newTrack","captions":[)", 0), 0u);

  const auto phases = app.phases();
  // Five opening phases and two closing ones are compared, so seven is the least for which both
  // ranges are valid and don't overlap. The phases between them aren't pinned.
  ASSERT_GE(phases.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 5),
            (std::vector<std::string>{"Preparing 2", "Extracting audio 8", "Extracting audio 20", "Loading model 25",
                                      "Transcribing 25"}));
  EXPECT_EQ(std::vector<std::string>(phases.end() - 2, phases.end()),
            (std::vector<std::string>{"Formatting captions 97", "Complete 100"}));
  for (const auto& e : app.events()) EXPECT_EQ(e.name, "korvane://captions-progress");
  EXPECT_FALSE(captions::CAPTION_JOBS.contains("caption-e2e"));
}

}  // namespace
}  // namespace korvane
