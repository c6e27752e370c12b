// Importing files into a stored project, their pictures, and the refresh
// that loading runs.
#include "media/import.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "media/cache_paths.h"
#include "media/preview.h"
#include "media/project_jobs.h"
#include "media_fixture.h"
#include "project/storage/project_files.h"
#include "project/storage/project_store.h"
#include "testkit/project_testkit.h"

namespace korvane {
namespace {

using mediatest::FakeTools;
using mediatest::media;
using mediatest::MediaTest;
using mediatest::probe_value;
namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so each one starts from its own blank project on disk.
// Tests hand the jobs that project's path and then reread the file, so they check what was stored
// as well as what a job returned.
class ImportTest : public MediaTest {
 protected:
  void SetUp() override {
    const NewProjectRequest request = testkit::blank_project_request("Demo", work_.path(), 1920, 1080);
    auto project = create_project_file(request);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty path_
    // or id_.
    ASSERT_TRUE(project.ok()) << error_text(project.error());
    path_ = project->path;
    id_ = project->metadata.id;
  }
  // With refresh true the load gets the refresher, and with false it gets none, so the answer is
  // just what the file holds. Comparing the two shows whether a refresh was saved. A failed load
  // is recorded as a test failure and gives an empty project, because an ASSERT cannot be used in
  // a function that returns a value.
  ProjectData reopen(bool refresh = true) {
    auto loaded = load_project_file(path_, refresh ? DerivativesRefresher(refresh_missing_derivatives) : nullptr);
    EXPECT_TRUE(loaded.ok()) << error_text(loaded.error());
    return loaded.ok() ? *loaded : ProjectData{};
  }
  // Matches the stored source path as exact text and gives the first hit, or nullptr when there is
  // none. The pointer leads into project.media, so the project must outlive it: keep the result of
  // reopen() in a variable before searching it.
  const MediaItem* find(const ProjectData& project, const fs::path& source) {
    for (const auto& item : project.media) {
      if (item.source_path == source.string()) return &item;
    }
    return nullptr;
  }
  // Spells out the expected folder layout by hand, so the paths an import reports are checked
  // against something other than the import's own code. It needs id_, so it is only of use after
  // SetUp.
  fs::path cache_of(const std::string& media_id) { return data_root() / "cache" / id_ / "media" / media_id; }
  std::string path_;
  std::string id_;
};

TEST_F(ImportTest, ImportsEachKindWithItsPictures) {
  const auto& m = media();
  // The order of these paths matters: the checks below take media[0] to media[3] as the video, the
  // sound, the picture and the subtitle.
  auto project = run_import_media_job(path_, {m.video.string(), m.wav.string(), m.png.string(), m.srt.string()});
  ASSERT_TRUE(project.ok()) << error_text(project.error());
  ASSERT_EQ(project->media.size(), 4u);

  const MediaItem& video = project->media[0];
  EXPECT_EQ(video.kind, MediaKind::Video);
  EXPECT_EQ(video.name, "clip video");
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.audio_channels, 2);
  // This has to be an ASSERT, since the next lines dereference both optionals.
  ASSERT_TRUE(video.thumbnail_path && video.waveform_path);
  EXPECT_EQ(*video.thumbnail_path, (cache_of(video.id) / "thumbnail.jpg").string());
  EXPECT_EQ(probe_value(*video.thumbnail_path, "", "stream=codec_name,width"), "mjpeg\n320");
  EXPECT_EQ(*video.waveform_path, (cache_of(video.id) / "waveform.png").string());
  EXPECT_EQ(probe_value(*video.waveform_path, "", "stream=codec_name,width,height"), "png\n640\n120");

  const MediaItem& audio = project->media[1];
  EXPECT_EQ(audio.kind, MediaKind::Audio);
  EXPECT_EQ(audio.thumbnail_path, std::nullopt);
  ASSERT_TRUE(audio.waveform_path);
  EXPECT_TRUE(is_nonempty_file(*audio.waveform_path));

  // The picture and the subtitle get neither thumbnail nor waveform, yet their cache folders are
  // made all the same.
  for (const MediaItem* still : {&project->media[2], &project->media[3]}) {
    EXPECT_EQ(still->thumbnail_path, std::nullopt);
    EXPECT_EQ(still->waveform_path, std::nullopt);
    EXPECT_TRUE(fs::is_directory(cache_of(still->id)));
  }
  EXPECT_EQ(project->media[2].kind, MediaKind::Image);
  // A still has no length of its own, so it is given 5,000,000 microseconds, which is 5 s.
  EXPECT_EQ(project->media[2].duration_us, 5000000);
  EXPECT_EQ(project->media[3].kind, MediaKind::Subtitle);

  const ProjectData again = reopen();
  // With nothing missing or changed, a refreshing load must leave every field as the import stored
  // it.
  EXPECT_EQ(again.media, project->media);
}

TEST_F(ImportTest, AFailingFileFailsTheWholeImportAndChangesNothing) {
  const auto& m = media();
  const std::string before = testkit::read_file(path_);
  testkit::write_file(work_ / "notes.txt", "x");
  testkit::write_file(work_ / "Notes.TXT", "x");
  testkit::write_file(work_ / "README", "x");
  // A folder with a media extension gets past the check on the name, so it has to be refused for
  // what it is. That is why its message differs from the three above it in the table.
  fs::create_directories(work_ / "folder.mp4");
  const std::pair<fs::path, std::string> cases[] = {
      {work_ / "notes.txt", "Unsupported media file: txt"},
      {work_ / "Notes.TXT", "Unsupported media file: TXT"},
      {work_ / "README", "Unsupported media file: unknown"},
      {work_ / "folder.mp4", "Path is not allowed: " + (work_ / "folder.mp4").string() + " is not a readable file"},
      {work_ / "gone.mp4", "Path is not allowed: " + (work_ / "gone.mp4").string() + " is not a readable file"},
  };
  for (const auto& [bad, message] : cases) {
    // The bad file sits between two good ones. Stopping halfway would leave the first one behind,
    // and skipping the bad one would bring in both, so either mistake shows in the checks after
    // the loop.
    auto result = run_import_media_job(path_, {m.silent.string(), bad.string(), m.wav.string()});
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(error_text(result.error()), message);
  }
  EXPECT_EQ(testkit::read_file(path_), before);
  EXPECT_TRUE(reopen().media.empty());
  // Every file is read before anything is written: not even the first file's folder exists.
  EXPECT_FALSE(fs::exists(data_root() / "cache" / id_ / "media"));
}

TEST_F(ImportTest, AFileThatIsNoMediaIsRefusedByName) {
  const std::string whole = testkit::read_file(media().video);
  // All five names carry an extension the import takes, so the refusal has to come from reading
  // the content: nothing at all, the first third of a real clip, plain text, and a bare RIFF tag.
  testkit::write_file(work_ / "empty.mp4", "");
  testkit::write_file(work_ / "cut.mp4", whole.substr(0, whole.size() / 3));
  testkit::write_file(work_ / "notes.mp4", "These are my notes, not a film.\n");
  testkit::write_file(work_ / "song.wav", "RIFF but nothing more");
  testkit::write_file(work_ / "photo.png", "not a picture");
  const std::string before = testkit::read_file(path_);
  for (const char* name : {"empty.mp4", "cut.mp4", "notes.mp4", "song.wav", "photo.png"}) {
    const fs::path bad = work_ / name;
    auto result = run_import_media_job(path_, {media().silent.string(), bad.string()});
    ASSERT_FALSE(result.ok()) << name;
    const std::string text = error_text(result.error());
    // rfind with position 0 tests only whether the text starts with the prefix. The reason after
    // the last colon is left open.
    EXPECT_EQ(text.rfind("Unsupported media file: " + bad.string() + " cannot be read as media: ", 0), 0u) << text;
  }
  EXPECT_EQ(testkit::read_file(path_), before);
  EXPECT_FALSE(fs::exists(data_root() / "cache" / id_ / "media"));
}

TEST_F(ImportTest, ManyFilesAreReadSideBySideAndAnsweredInPathOrder) {
  testkit::TempDir sources;
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    // Counting from 100 keeps the numbers at three digits, so the names sort in the same order as
    // i.
    const fs::path copy = sources / ("take " + std::to_string(100 + i) + ".mp4");
    // Odd numbers get the silent clip, 160 wide, and even ones the clip with sound, 320 wide. The
    // widths alternate, so an answer stored one place off is caught below.
    fs::copy_file(i % 2 ? media().silent : media().video, copy);
    paths.push_back(copy.string());
  }
  // Each run of either tool notes its start and end, so their overlap shows.
  FakeTools tools;
  const std::string log = (tools.path() / "runs.log").string();
  for (const char* tool : {"ffprobe", "ffmpeg"}) {
    // The exit code is saved before the second echo, which would otherwise replace it with its own
    // 0 and hide a failing tool. The sleep stretches each run, so that runs started together
    // overlap in the log.
    tools.script(tool, std::string("echo + >> '") + log + "'; sleep 0.2; /usr/bin/" + tool + " \"$@\"; code=$?; echo - >> '" +
                           log + "'; exit $code");
  }
  auto project = run_import_media_job(path_, paths);
  ASSERT_TRUE(project.ok()) << error_text(project.error());
  ASSERT_EQ(project->media.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(project->media[i].source_path, paths[i]);
    EXPECT_EQ(project->media[i].width, i % 2 ? 160 : 320);
    ASSERT_TRUE(project->media[i].thumbnail_path) << i;
    EXPECT_TRUE(is_nonempty_file(*project->media[i].thumbnail_path)) << i;
  }
  // Replays the log as a counter. The marks + + - + - - give 1, 2, 1, 2, 1, 0, so most ends at 2;
  // line breaks count as 0.
  int running = 0, most = 0;
  for (const char c : testkit::read_file(log)) {
    running += c == '+' ? 1 : c == '-' ? -1 : 0;
    most = std::max(most, running);
  }
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. With 8
  // cores the peak must lie between 2 and 8, and with one core it must be exactly 1.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_GE(most, std::min(cores, 2));
  EXPECT_LE(most, cores);

  // The first file the prober refuses in path order decides, however quickly a later one fails.
  testkit::write_file(work_ / "notes.mp4", "These are my notes, not a film.\n");
  testkit::write_file(work_ / "song.wav", "RIFF but nothing more");
  std::vector<std::string> failing = paths;
  // Of the 14 paths, notes.mp4 is now at index 3 and song.wav at index 13. Both are refused by the
  // prober, so only path order can settle which one the message names.
  failing.insert(failing.begin() + 3, (work_ / "notes.mp4").string());
  failing.push_back((work_ / "song.wav").string());
  const std::string before = testkit::read_file(path_);
  auto refused = run_import_media_job(path_, failing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()).rfind("Unsupported media file: " + (work_ / "notes.mp4").string(), 0), 0u)
      << error_text(refused.error());
  EXPECT_EQ(testkit::read_file(path_), before);
}

TEST_F(ImportTest, EntriesThatCannotBeMediaAreRefusedBeforeAnyToolRuns) {
  fs::create_directories(work_ / "folder.mp4");
  // Opening a pipe for reading waits until someone opens it for writing. This entry therefore has
  // to be turned away by its type, as trying to read it would hang.
  ASSERT_EQ(::mkfifo((work_ / "pipe.mp4").c_str(), 0600), 0);
  testkit::write_file(work_ / "notes.mp4", "These are my notes, not a film.\n");
  FakeTools tools;
  tools.logged("ffprobe");
  tools.logged("ffmpeg");
  const std::string before = testkit::read_file(path_);
  for (const char* name : {"folder.mp4", "pipe.mp4", "gone.mp4"}) {
    // A large batch whose 24th entry cannot be media, and whose earlier 4th only the prober could refuse.
    std::vector<std::string> paths(200, media().silent.string());
    paths[3] = (work_ / "notes.mp4").string();
    paths[23] = (work_ / name).string();
    auto refused = run_import_media_job(path_, paths);
    ASSERT_FALSE(refused.ok()) << name;
    // The error names the 24th entry although the 4th is bad too. The check of what each path is
    // must cover the whole batch before the first probe starts; checking and probing file by file
    // would report notes.mp4 instead.
    EXPECT_EQ(error_text(refused.error()), "Path is not allowed: " + paths[23] + " is not a readable file");
  }
  EXPECT_FALSE(fs::exists(tools.path() / "ffprobe.log"));
  EXPECT_FALSE(fs::exists(tools.path() / "ffmpeg.log"));
  EXPECT_EQ(testkit::read_file(path_), before);
}

TEST_F(ImportTest, AToolThatStopsAnsweringNeverCostsWhatTheProjectKnows) {
  testkit::TempDir share;
  std::vector<std::string> films;
  for (int i = 0; i < 3; ++i) {
    films.push_back((share / ("film " + std::to_string(i) + ".mp4")).string());
    fs::copy_file(media().video, films.back());
  }
  auto imported = run_import_media_job(path_, films);
  ASSERT_TRUE(imported.ok()) << error_text(imported.error());

  // The files change on the share, which then stops answering: every read blocks.
  for (const std::string& film : films) fs::copy_file(media().silent, film, fs::copy_options::overwrite_existing);
  const fs::path stuck = work_ / "stuck";
  ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
  // On Linux, opening a pipe for both reading and writing does not wait for a partner. While this
  // descriptor is open the pipe has a writer that sends nothing, so cat neither gets data nor sees
  // an end. O_CLOEXEC keeps the tools from inheriting it, so the close further down really removes
  // the last writer.
  const int writer = ::open(stuck.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  {
    FakeTools tools;
    for (const char* tool : {"ffprobe", "ffmpeg"}) {
      // Notes its arguments first and then blocks on the pipe without printing anything, so a run
      // is counted even though it never finishes.
      tools.script(tool, std::string("echo \"$*\" >> '") + (tools.path() / tool).string() + ".log'; cat '" +
                             stuck.string() + "'");
    }
    // Two seconds of silence are enough to give up on a tool, which keeps the test short. The
    // variable is set only for this block.
    testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "2");
    // Every fact and picture stays, in the answer and in the file.
    EXPECT_EQ(reopen().media, imported->media);
    EXPECT_EQ(reopen(false).media, imported->media);
    // Only the prober was asked; once it stalled, no further file was started.
    const int asked = tools.runs("ffprobe");
    EXPECT_GE(asked, 1);
    // The count is a range because films may be probed side by side: one to three can have been
    // started before the first stall is noticed.
    EXPECT_LE(asked, static_cast<int>(films.size()));
    EXPECT_FALSE(fs::exists(tools.path() / "ffmpeg.log"));
    // The next load asks again.
    EXPECT_EQ(reopen().media, imported->media);
    // A stall must not be kept as a verdict on the file, or the changed films would never be read
    // again.
    EXPECT_GT(tools.runs("ffprobe"), asked);
  }
  ::close(writer);

  // The share answers again: the changed files are read, as they are now.
  const ProjectData answered = reopen();
  for (size_t i = 0; i < films.size(); ++i) {
    const MediaItem* item = find(answered, films[i]);
    ASSERT_TRUE(item) << films[i];
    // The id survives the change of content; clips refer to their media by id.
    EXPECT_EQ(item->id, imported->media[i].id);
    EXPECT_EQ(item->width, 160);
    EXPECT_EQ(item->audio_channels, 0);
    // The silent clip has no sound to draw, so the path of the old waveform has to go instead of
    // staying beside the new facts.
    EXPECT_EQ(item->waveform_path, std::nullopt);
    ASSERT_TRUE(item->thumbnail_path);
    // Thumbnails are 320 wide whatever the source, so this 160 wide clip is scaled up.
    EXPECT_EQ(probe_value(*item->thumbnail_path, "", "stream=width"), "320");
  }
  EXPECT_EQ(reopen(false).media, answered.media);
}

TEST_F(ImportTest, PicturesLostToAToolCutShortAreMadeOnceItAnswers) {
  const fs::path stuck = work_ / "stuck";
  ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
  const int writer = ::open(stuck.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Stalled, or killed by the system, halfway through the picture it writes.
  for (const std::string end : {"cat '" + stuck.string() + "'", std::string("kill -9 $$")}) {
    testkit::TempDir sources;
    const fs::path film = sources / "film.mp4";
    fs::copy_file(media().video, film);
    std::string id;
    {
      FakeTools tools;
      tools.real("ffprobe");
      // The empty loop walks through the arguments and leaves the last one in $last, which is the
      // output file. Writing "half" there makes a non-empty file that is no picture, so the size
      // alone cannot tell that the run failed.
      tools.script("ffmpeg", "echo run >> '" + (tools.path() / "ffmpeg.log").string() +
                                 "'; for last; do :; done; printf half > \"$last\"; " + end);
      testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "2");
      auto imported = run_import_media_job(path_, {film.string()});
      // The prober works here, so the import succeeds with the facts of the film; pictures that
      // could not be made do not fail it.
      ASSERT_TRUE(imported.ok()) << end << ": " << error_text(imported.error());
      const MediaItem& item = *find(*imported, film);
      id = item.id;
      EXPECT_EQ(item.width, 320) << end;
      EXPECT_EQ(item.thumbnail_path, std::nullopt) << end;
      EXPECT_EQ(item.waveform_path, std::nullopt) << end;
      // The job asked once: neither the waveform nor the job's later loads waited on the file again.
      EXPECT_EQ(tools.runs("ffmpeg"), 1) << end;
      // Nothing half made is left in the item's folder.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(cache_of(id))) names.push_back(entry.path().filename());
      // source.json has to stay while the partial picture goes.
      EXPECT_EQ(names, std::vector<std::string>{"source.json"}) << end;
    }
    // The tools answer: the next load makes the pictures.
    const ProjectData project = reopen();
    const MediaItem& item = *find(project, film);
    ASSERT_TRUE(item.thumbnail_path && item.waveform_path) << end;
    EXPECT_EQ(probe_value(*item.thumbnail_path, "", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(probe_value(*item.waveform_path, "", "stream=codec_name"), "png");
  }
  ::close(writer);
}

TEST_F(ImportTest, ToolsBehindALauncherAreJudgedByWhatTheirWholeTreeDoes) {
  FakeTools tools;
  // The prober leaves a helper behind that holds its output pipes after it exits.
  tools.script("ffprobe", "/usr/bin/ffprobe \"$@\"; code=$?; sleep 600 & exit $code");
  // ffmpeg's launcher waits, silent, while its child works without a word for longer than the bound.
  testkit::write_file(tools.path() / "work.sh",
                      "end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do :; done\n/usr/bin/ffmpeg \"$@\"\n");
  // The exit after the command leaves the launcher something to do, so it stays as a waiting
  // parent and the work happens in a child process.
  tools.script("ffmpeg", "/bin/sh '" + (tools.path() / "work.sh").string() + "' \"$@\"; exit $?");
  // The child's loop uses a clock of whole seconds, so it runs for between 2 and 3 s, well over
  // this bound of 1 s. The import succeeds only if the child's work counts as a sign of life and
  // the prober's sleeping helper is not waited for.
  testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "1");
  auto project = run_import_media_job(path_, {media().video.string()});
  ASSERT_TRUE(project.ok()) << error_text(project.error());
  const MediaItem& item = project->media[0];
  EXPECT_EQ(item.width, 320);
  ASSERT_TRUE(item.thumbnail_path && item.waveform_path);
  EXPECT_EQ(probe_value(*item.thumbnail_path, "", "stream=codec_name"), "mjpeg");
  EXPECT_EQ(probe_value(*item.waveform_path, "", "stream=codec_name"), "png");
}

TEST_F(ImportTest, CoverArtIsNoVideoAndATurnedClipIsRecordedAsShown) {
  auto project = run_import_media_job(path_, {media().cover.string(), media().phone.string()});
  ASSERT_TRUE(project.ok()) << error_text(project.error());
  const MediaItem& song = *find(*project, media().cover);
  EXPECT_EQ(song.kind, MediaKind::Audio);
  // The cover is stored as a picture stream inside the sound file. Its size and rate must not
  // become facts of the item.
  EXPECT_EQ(song.width, std::nullopt);
  EXPECT_EQ(song.frame_rate, std::nullopt);
  EXPECT_EQ(song.thumbnail_path, std::nullopt);
  ASSERT_TRUE(song.waveform_path);
  EXPECT_TRUE(is_nonempty_file(*song.waveform_path));

  const MediaItem& phone = *find(*project, media().phone);
  EXPECT_EQ(phone.width, 180);
  EXPECT_EQ(phone.height, 320);
  EXPECT_EQ(phone.audio_channels, 0);  // no sound, and it says so
  ASSERT_TRUE(phone.thumbnail_path);
  // The height follows from the shape: 320 * 320 / 180 is 568.9, which comes out as the even
  // number 568.
  EXPECT_EQ(probe_value(*phone.thumbnail_path, "", "stream=width,height"), "320\n568");  // as shown
}

// Everything drawn from an item (its record, its thumbnail and its filmstrip
// frames) has the shape it is shown with: anamorphic video stretched to
// square pixels, a photo turned upright by its EXIF orientation.
TEST_F(ImportTest, AnamorphicVideoAndTurnedPhotosAreRecordedAndPicturedAsShown) {
  struct Case {
    fs::path source;
    std::pair<int64_t, int64_t> size;
    const char* frame;  // the filmstrip frame's "width\nheight"
  };
  // Frames are 960 wide and as high as the shown shape asks, 960 * height / width: 1920x1080 gives
  // 540, 640x480 gives 720, 64x96 gives 1440 and 96x64 gives 640.
  const Case cases[] = {
      {media().hdv, {1920, 1080}, "960\n540"},
      {media().dv, {640, 480}, "960\n720"},
      {media().photo6, {64, 96}, "960\n1440"},
      {media().photo8, {64, 96}, "960\n1440"},
      {media().photo3, {96, 64}, "960\n640"},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.source.string());
  auto project = run_import_media_job(path_, paths);
  ASSERT_TRUE(project.ok()) << error_text(project.error());
  for (const Case& c : cases) {
    const MediaItem& item = *find(*project, c.source);
    // value_or(0) turns a missing size into 0, so it fails the comparison with a readable message.
    EXPECT_EQ(std::pair(item.width.value_or(0), item.height.value_or(0)), c.size) << c.source;
    // Photos get no thumbnail of their own, so only the videos have one to measure.
    if (item.kind == MediaKind::Video) {
      ASSERT_TRUE(item.thumbnail_path) << c.source;
      const std::string thumbnail = probe_value(*item.thumbnail_path, "", "stream=width,height");
      // stoll stops at the line break, so the first call reads the width; the second starts just
      // after the break and reads the height.
      const int64_t w = std::stoll(thumbnail), h = std::stoll(thumbnail.substr(thumbnail.find('\n') + 1));
      // The tolerance leaves room for a height rounded to whole pixels.
      EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(c.size.first) / c.size.second, 0.01) << thumbnail;
    }
    auto frame = run_preview_frame_job(id_, item.id, item.source_path, 500000);
    ASSERT_TRUE(frame.ok()) << error_text(frame.error());
    EXPECT_EQ(probe_value(*frame, "", "stream=width,height"), c.frame) << c.source;
    // Square pixels, so the engines show the frame with the shape measured here.
    const std::string sar = probe_value(*frame, "", "stream=sample_aspect_ratio");
    // ffprobe writes 1:1 for square pixels and N/A or 0:1 when the file states no ratio. Any other
    // value would stretch the frame when it is shown.
    EXPECT_TRUE(sar == "1:1" || sar == "N/A" || sar == "0:1") << c.source << " " << sar;
  }
}

TEST_F(ImportTest, RelinkShowsTheNewFile) {
  testkit::TempDir sources;
  const fs::path film = sources / "film.mp4";
  fs::copy_file(media().video, film);
  auto imported = run_import_media_job(path_, {film.string()});
  ASSERT_TRUE(imported.ok());
  const MediaItem old = imported->media[0];

  // A video item pointed at a sound file becomes that sound.
  auto relinked = relink_media_record(path_, old.id, media().wav.string(), refresh_missing_derivatives);
  ASSERT_TRUE(relinked.ok()) << error_text(relinked.error());
  // This reference leads into relinked, which is assigned anew further down, so it must not be
  // used after that point.
  const MediaItem& sound = relinked->media[0];
  EXPECT_EQ(sound.id, old.id);
  EXPECT_EQ(sound.kind, MediaKind::Audio);
  EXPECT_EQ(sound.duration_us, 1000000);
  EXPECT_EQ(sound.width, std::nullopt);
  EXPECT_EQ(sound.codec, "pcm_s16le");
  EXPECT_EQ(sound.audio_channels, 1);
  EXPECT_EQ(sound.thumbnail_path, std::nullopt);
  ASSERT_TRUE(sound.waveform_path);
  EXPECT_EQ(reopen(false).media[0], sound);  // stored so

  // Back to a video: its facts and a thumbnail of it.
  relinked = relink_media_record(path_, old.id, media().phone.string(), refresh_missing_derivatives);
  ASSERT_TRUE(relinked.ok());
  EXPECT_EQ(relinked->media[0].kind, MediaKind::Video);
  EXPECT_EQ(relinked->media[0].height, 320);
  ASSERT_TRUE(relinked->media[0].thumbnail_path);
  // The thumbnail keeps its file name for the same item id, so the path cannot show which film it
  // was made from. Its height can: 568 belongs to the upright clip.
  EXPECT_EQ(probe_value(*relinked->media[0].thumbnail_path, "", "stream=height"), "568");
}

TEST_F(ImportTest, RelinkOfAnItemWhoseFileIsGoneShowsTheNewFile) {
  testkit::TempDir sources;
  const fs::path film = sources / "film.mp4";
  fs::copy_file(media().video, film);
  auto imported = run_import_media_job(path_, {film.string()});
  ASSERT_TRUE(imported.ok());
  const std::string id = imported->media[0].id;
  // Both removals have to come before the load. With the film still there, the load could read it
  // and write the record again, and the relink would then have old facts to compare with.
  fs::remove(cache_of(id) / "source.json");  // as in a project stored before such records existed
  fs::remove(film);
  EXPECT_TRUE(reopen().media[0].missing);

  auto relinked = relink_media_record(path_, id, media().wav.string(), refresh_missing_derivatives);
  ASSERT_TRUE(relinked.ok()) << error_text(relinked.error());
  EXPECT_FALSE(relinked->media[0].missing);
  EXPECT_EQ(relinked->media[0].kind, MediaKind::Audio);
  EXPECT_EQ(relinked->media[0].thumbnail_path, std::nullopt);
}

TEST_F(ImportTest, AFileReplacedInPlaceIsRefreshedAtLoad) {
  testkit::TempDir sources;
  const fs::path film = sources / "film.mp4";
  fs::copy_file(media().video, film);
  ASSERT_TRUE(run_import_media_job(path_, {film.string()}).ok());
  EXPECT_EQ(reopen().media[0].width, 320);

  // Path and id stay the same here, so only the file itself can reveal the change.
  fs::copy_file(media().phone, film, fs::copy_options::overwrite_existing);
  const ProjectData project = reopen();
  const MediaItem& item = project.media[0];
  EXPECT_EQ(item.width, 180);
  EXPECT_EQ(item.height, 320);
  EXPECT_EQ(item.waveform_path, std::nullopt);  // the new file has no sound
  ASSERT_TRUE(item.thumbnail_path);
  EXPECT_EQ(probe_value(*item.thumbnail_path, "", "stream=height"), "568");
  EXPECT_EQ(reopen(false).media[0], item);
}

TEST_F(ImportTest, ALoadRunsNoToolForFilesThatCannotGivePictures) {
  testkit::TempDir sources;
  const fs::path lut = sources / "look.cube";
  const fs::path film = sources / "film.mp4";
  // A table of size 2 has 2 * 2 * 2 = 8 rows, so this is a complete file that simply has no
  // picture to give.
  testkit::write_file(lut, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  fs::copy_file(media().video, film);
  ASSERT_TRUE(run_import_media_job(path_, {media().srt.string(), lut.string(), film.string()}).ok());
  // The film breaks after import: its next load tries it once with these tools.
  testkit::write_file(film, "broken");
  // The broken film keeps its place in the project; a load does not drop items it cannot read.
  EXPECT_EQ(reopen().media.size(), 3u);

  FakeTools tools;
  tools.logged("ffprobe");
  tools.logged("ffmpeg");
  reopen();  // other tools: each file gets one try with them
  // Taken as a baseline. How many runs one try needs is left open, as long as there was at least
  // one.
  const int tried = tools.runs("ffprobe") + tools.runs("ffmpeg");
  EXPECT_GT(tried, 0);
  // The files and tools are the same as in the last load, so the earlier failures must be
  // remembered and nothing run again.
  reopen();
  ASSERT_TRUE(run_import_media_job(path_, {media().png.string()}).ok());
  // Two more loads and an import's loads: only the new picture's own probe ran.
  EXPECT_EQ(tools.runs("ffprobe") + tools.runs("ffmpeg") - tried, 1) << tools.log("ffprobe") << tools.log("ffmpeg");

  // Mended: noticed by its size and time, and rebuilt.
  fs::copy_file(media().video, film, fs::copy_options::overwrite_existing);
  const ProjectData mended = reopen();
  const auto rebuilt = std::find_if(mended.media.begin(), mended.media.end(),
                                    [&](const MediaItem& item) { return item.source_path == film.string(); });
  ASSERT_NE(rebuilt, mended.media.end());
  EXPECT_TRUE(rebuilt->thumbnail_path && is_nonempty_file(*rebuilt->thumbnail_path));
}

TEST_F(ImportTest, BadIdsAreRefusedBeforeAnythingIsCreated) {
  const fs::path cache = data_root() / "cache";
  // Counts the entries directly under the cache folder. That folder must already exist, because
  // directory_iterator throws on a path that does not.
  const auto entries = [&] { return std::distance(fs::directory_iterator(cache), fs::directory_iterator()); };
  const auto before = entries();
  for (const std::string& project_id : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                        std::string("..\\x"), std::string("c:d"), std::string("nul\0x", 5)}) {
    // Calls the import directly with the id, as no stored project could lead to these values. The
    // explicit length 5 in the last one keeps the zero byte and the x, which a plain literal would
    // lose.
    auto item = import_media_file(project_id, media().wav.string());
    ASSERT_FALSE(item.ok());
    EXPECT_EQ(item.error(), AppError::path_not_allowed(project_id));
  }
  EXPECT_EQ(entries(), before);
  // The length 12 is 6 characters, the zero byte and 5 more. Cut at the zero byte, the path would
  // be /tmp/a and the error a different one.
  EXPECT_EQ(import_media_file("p", std::string("/tmp/a\0b.mp4", 12)).error().kind, ErrorKind::PathNotAllowed);
}

TEST_F(ImportTest, ImportWithoutToolsIsFilledInWhenReopenedWithTools) {
  const auto& m = media();
  {
    // Nothing is scripted in it, so neither tool can be found while this block runs.
    FakeTools none;
    auto project = run_import_media_job(path_, {m.video.string(), m.wav.string(), m.png.string()});
    ASSERT_TRUE(project.ok()) << error_text(project.error());
    const MediaItem& video = project->media[0];
    EXPECT_EQ(video.kind, MediaKind::Video);
    // An unknown length is stored as 0, while an unknown size or codec is left empty. The kind is
    // right even so, which means it does not depend on the prober.
    EXPECT_EQ(video.duration_us, 0);
    EXPECT_EQ(video.width, std::nullopt);
    EXPECT_EQ(video.codec, std::nullopt);
    EXPECT_EQ(video.thumbnail_path, std::nullopt);
    EXPECT_EQ(project->media[2].duration_us, 5000000);

    // Placeholder clips of the unknown-length video: at most 1 s gets the real length.
    ProjectData edited = *project;
    Clip clip;
    clip.sequence_id = edited.sequences[0].id;
    clip.track_id = edited.tracks[0].id;
    clip.media_id = video.id;
    clip.kind = ClipKind::Video;
    clip.properties = nlohmann::json::object();
    // The two lengths lie on either side of the limit: 1000000 is just within it and 1000001 is
    // one microsecond over.
    for (auto [id, length] : {std::pair{"short", 1000000}, std::pair{"long", 1000001}}) {
      clip.id = id;
      clip.name = id;
      clip.duration_us = length;
      clip.source_duration_us = length;
      edited.clips.push_back(clip);
    }
    ASSERT_TRUE(save_project_file(edited).ok());
  }
  const ProjectData project = reopen();
  const MediaItem& video = project.media[0];
  EXPECT_NEAR(static_cast<double>(video.duration_us), 2000000, 100000);
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.codec, "h264");
  ASSERT_TRUE(video.thumbnail_path);
  EXPECT_TRUE(is_nonempty_file(*video.thumbnail_path));
  ASSERT_TRUE(project.media[1].waveform_path);
  for (const Clip& clip : project.clips) {
    // The short clip takes on the probed length of about 2 s, while the long one keeps its
    // 1000001, as a length someone may have chosen.
    const int64_t want = clip.id == "short" ? video.duration_us : 1000001;
    EXPECT_EQ(clip.duration_us, want) << clip.id;
    EXPECT_EQ(clip.source_duration_us, want) << clip.id;
  }
  // The refresh was saved: a plain load sees it too.
  EXPECT_EQ(reopen(false).media, project.media);
}

TEST_F(ImportTest, PictureCountsOnlyWhenFfmpegWroteIt) {
  FakeTools tools;
  tools.real("ffprobe");
  tools.script("ffmpeg", "exit 0");  // claims success, writes nothing
  auto project = run_import_media_job(path_, {media().video.string()});
  // A missing picture does not fail the import; the same failure is an error when
  // generate_thumbnail is called directly, as below.
  ASSERT_TRUE(project.ok());
  EXPECT_EQ(project->media[0].thumbnail_path, std::nullopt);
  EXPECT_EQ(project->media[0].waveform_path, std::nullopt);
  EXPECT_EQ(generate_thumbnail(media().video.string(), work_ / "t.jpg").error().kind, ErrorKind::MediaOperation);
  // The tool's error output becomes the message, with the spaces and line break around it trimmed.
  tools.script("ffmpeg", "echo ' no picture ' >&2; exit 1");
  EXPECT_EQ(error_text(generate_waveform(media().video.string(), work_ / "w.png").error()),
            "Media operation failed: no picture");
}

TEST_F(ImportTest, RefreshRebuildsLostPicturesAndReturningFiles) {
  testkit::TempDir sources;
  const fs::path copy = sources / "copy.mp4";
  fs::copy_file(media().video, copy);
  auto imported = run_import_media_job(path_, {copy.string()});
  ASSERT_TRUE(imported.ok());
  const MediaItem original = imported->media[0];

  // A lost thumbnail is made again on the next load.
  fs::remove(*original.thumbnail_path);
  ProjectData project = reopen();
  EXPECT_TRUE(is_nonempty_file(*project.media[0].thumbnail_path));
  // Only the file was lost, so the rebuild must leave the record exactly as it was, path included.
  EXPECT_EQ(project.media[0], original);

  // Lost again while ffmpeg fails: the old path stays, nothing changes.
  fs::remove(*original.thumbnail_path);
  {
    FakeTools tools;
    tools.real("ffprobe");
    tools.script("ffmpeg", "exit 1");
    ProjectData stale = reopen();
    // False says that the project was left unchanged, so a failed rebuild gives no reason to save.
    EXPECT_FALSE(refresh_missing_derivatives(stale));
    EXPECT_EQ(stale.media[0].thumbnail_path, original.thumbnail_path);
  }

  // Gone: marked missing; back: rebuilt and no longer missing.
  fs::rename(copy, sources / "away.mp4");
  EXPECT_TRUE(reopen().media[0].missing);
  fs::rename(sources / "away.mp4", copy);
  // The thumbnail is still missing from the failed attempt above, so this load has a picture to
  // make as well as a mark to clear. Renaming keeps the film's size and time, so its return has to
  // be noticed by its being there.
  project = reopen();
  EXPECT_FALSE(project.media[0].missing);
  EXPECT_TRUE(is_nonempty_file(*project.media[0].thumbnail_path));
  EXPECT_FALSE(reopen(false).media[0].missing);
}

TEST_F(ImportTest, PercentSignsInTheDataFolderAreKeptLiterally) {
  // ffmpeg's image output reads %d and %03d in a file name as a place for a frame number. Passed
  // on as they are, they would send the pictures to another folder name.
  const fs::path root = work_ / "100%d data %03d";
  testkit::ScopedEnv data("LOCALAPPDATA", root.string());
  auto item = import_media_file("p1", media().video.string());
  ASSERT_TRUE(item.ok()) << error_text(item.error());
  const fs::path folder = root / "Korvane" / "cache" / "p1" / "media" / item->id;
  EXPECT_EQ(item->thumbnail_path, (folder / "thumbnail.jpg").string());
  EXPECT_EQ(item->waveform_path, (folder / "waveform.png").string());
  // The files are checked as well as the paths, since the item could report the right path while
  // ffmpeg wrote somewhere else.
  EXPECT_TRUE(is_nonempty_file(folder / "thumbnail.jpg"));
  EXPECT_TRUE(is_nonempty_file(folder / "waveform.png"));
}

TEST_F(ImportTest, ConcurrentImportsIntoOneProjectKeepEveryItem) {
  std::vector<std::thread> threads;
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back((work_ / ("copy" + std::to_string(i) + ".png")).string());
    fs::copy_file(media().png, files.back());
  }
  for (const std::string& file : files) {
    // Each thread holds its own copy of its file name. EXPECT suits a thread, as an ASSERT would
    // only leave the lambda.
    threads.emplace_back([&, file] { EXPECT_TRUE(run_import_media_job(path_, {file}).ok()); });
  }
  for (auto& thread : threads) thread.join();
  const ProjectData project = reopen();
  // If two jobs loaded the project, each added its item and both saved, the later save would drop
  // the other's item and the count would fall below 4. Load, change and save must therefore not
  // interleave between jobs.
  EXPECT_EQ(project.media.size(), files.size());
  for (const std::string& file : files) EXPECT_TRUE(find(project, file)) << file;
}

}  // namespace
}  // namespace korvane
