// Probing: the report reader, the kind table, duration texts, item building
// from reports, and ffprobe on real files.
#include "media/probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include <tuple>

#include "media/animated_picture.h"
#include "media/cache_paths.h"
#include "media/tone_map.h"
#include "media/tool_run.h"
#include "media/tools.h"
#include "media_fixture.h"

namespace korvane {
namespace {

using mediatest::FakeTools;
using mediatest::media;
using mediatest::MediaTest;
namespace fs = std::filesystem;

// The extension is compared without regard to case and is taken after the last dot of the last
// path component. So "/a/.mp4" has a name but no extension, "x.mp4." ends in an empty one, and the
// dot in "dir.mp4/file" belongs to the folder. All three give no kind, as does an extension that
// is not valid UTF-8.
TEST(MediaKindForPath, ByExtension) {
  const std::pair<const char*, std::optional<MediaKind>> cases[] = {
      {"clip.MP4", MediaKind::Video},         {"/a/CLIP.Mp4", MediaKind::Video},      {"photo.JPEG", MediaKind::Image},
      {"/a/.mp4", std::nullopt},              {"notes.txt", std::nullopt},            {"README", std::nullopt},
      {"archive.korvanepack", MediaKind::AssetPack}, {"grade.CUBE", MediaKind::Lut}, {"subs.vtt", MediaKind::Subtitle},
      {"anim.gif", MediaKind::Video},         {"song.opus", MediaKind::Audio},        {"x.mp4.", std::nullopt},
      {"dir.mp4/file", std::nullopt},         {"bad.\xff", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(media_kind_for_path(path), kind) << path;
}

TEST(SecondsTextToUs, ParsesRoundsAndSaturates) {
  // Two and a half microseconds ("0.0000025") round up to 3. "1e13" seconds would be 1e19
  // microseconds, past the int64_t limit of about 9.22e18, so it stops at INT64_MAX. Negative,
  // infinite and NaN values parse as numbers but become 0, while text that is not wholly a decimal
  // number, with a stray space or a hex prefix for instance, gives no value at all.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"2.000000", 2000000}, {"0.0000025", 3},  {"-1", 0},        {"1e13", INT64_MAX}, {"N/A", std::nullopt},
      {"0", 0},              {"inf", 0},        {"nan", 0},       {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"", std::nullopt},    {"0x10", std::nullopt}, {"+1.5", 1500000}, {"0.040000", 40000},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(seconds_text_to_us(text), want) << text;
}

// The repeated "a" and the nested object inside "tags" must not make the report fail. Repeats are
// refused only for keys the reader stores, as the next test shows. The space after the last brace
// is allowed too.
TEST(ParseProbeReport, ReadsListedKeysAndSkipsOthers) {
  auto report = parse_probe_report(R"({"streams":[{"index":0,"codec_type":"video","codec_name":"h264","width":320,
      "height":-2,"avg_frame_rate":"30/1","r_frame_rate":"30/1","tags":{"a":{"b":[1,2]},"a":1}},
      {"codec_type":"audio","channels":2,"duration":null}],"format":{"duration":"2.000000","size":"99"}} )");
  ASSERT_TRUE(report.ok()) << error_text(report.error());
  // The streams list is optional in the parsed report, so its presence is asserted before it is
  // dereferenced below.
  ASSERT_TRUE(report->streams);
  ASSERT_EQ(report->streams->size(), 2u);
  EXPECT_EQ((*report->streams)[0].width, 320);
  // The reader stores numbers as they come and does no range check, so a negative height gets
  // through to its callers.
  EXPECT_EQ((*report->streams)[0].height, -2);
  EXPECT_EQ((*report->streams)[0].avg_frame_rate, "30/1");
  EXPECT_EQ((*report->streams)[1].channels, 2);
  // An explicit null counts the same as a key that is not there.
  EXPECT_EQ((*report->streams)[1].duration, std::nullopt);
  EXPECT_EQ(report->format->duration, "2.000000");
}

TEST(ParseProbeReport, RefusesWrongTypesRepeatsAndTrailingText) {
  // Numbers in quotes, fractions and integers beyond int64_t (9223372036854775808 is one more than
  // the maximum) are refused instead of converted. Repeated keys are refused at each level: in a
  // stream, in the format and at the top. The top value has to be an object with nothing but space
  // after it, so an empty text fails as well.
  const char* cases[] = {
      R"({"streams":[{"width":"320"}]})",
      R"({"streams":[{"width":1.5}]})",
      R"({"streams":[{"width":9223372036854775808}]})",
      R"({"streams":[{"codec_type":5}]})",
      R"({"streams":[{"width":1,"width":2}]})",
      R"({"format":{"duration":"1","duration":"2"}})",
      R"({"format":{},"format":{}})",
      R"({"streams":{}})",
      R"({"format":"x"})",
      R"([])",
      R"({} x)",
      "",
  };
  for (const char* text : cases) {
    auto report = parse_probe_report(text);
    // This has to stop the test, because the next line reads the error, which exists only when
    // parsing failed.
    ASSERT_FALSE(report.ok()) << text;
    EXPECT_EQ(report.error().kind, ErrorKind::Json) << text;
  }
  EXPECT_EQ(error_text(parse_probe_report(R"({"streams":[{"width":1,"width":2}]})").error()),
            "JSON failed: duplicate field `width`");
}

// Turns JSON text into a report for the tests below. Text that does not parse is recorded as a
// failure and an empty report is returned, so the calling test runs on. A fatal assertion cannot
// be used here, since those need a function returning void.
ProbeRoot report(const std::string& text) {
  auto parsed = parse_probe_report(text);
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? *parsed : ProbeRoot{};
}

TEST(BuildMediaItem, FieldsFromTheReport) {
  // Audio first, then a cover picture: video kind, the audio's codec, the picture's size.
  MediaItem item = build_media_item("/m/Song.mp3", MediaKind::Audio,
                                    report(R"({"streams":[{"codec_type":"audio","codec_name":"mp3","channels":2,
        "duration":"3.5"},{"codec_type":"video","codec_name":"mjpeg","width":500,"height":400,
        "r_frame_rate":"90000/1"}],"format":{"duration":"3.000000"}})"));
  // The caller asked for Audio, but a video stream that is not marked as cover art overrides that.
  EXPECT_EQ(item.kind, MediaKind::Video);
  EXPECT_EQ(item.name, "Song");
  EXPECT_EQ(item.source_path, "/m/Song.mp3");
  // The codec comes from the audio stream because it is listed first; size and frame rate still
  // come from the picture stream behind it.
  EXPECT_EQ(item.codec, "mp3");
  EXPECT_EQ(item.width, 500);
  EXPECT_EQ(item.height, 400);
  // This report has no avg_frame_rate, so r_frame_rate fills in. The text is copied as it is,
  // without judging whether the rate is plausible.
  EXPECT_EQ(item.frame_rate, "90000/1");
  EXPECT_EQ(item.audio_channels, 2);
  EXPECT_EQ(item.duration_us, 3500000);  // the longer stream wins
  // Only the lengths of the id and the creation time are checked, because their values differ from
  // run to run.
  EXPECT_EQ(item.id.size(), 36u);
  EXPECT_EQ(item.created_at.size(), 20u);
  EXPECT_FALSE(item.missing);
  // An item can be built without any report, and each build gets a new id even for the same path.
  EXPECT_NE(build_media_item("/m/Song.mp3", MediaKind::Audio, std::nullopt).id, item.id);

  // The same picture marked as cover art is no video: a song stays a song.
  MediaItem song = build_media_item("/m/Song.mp3", MediaKind::Audio,
                                    report(R"({"streams":[{"codec_type":"audio","codec_name":"mp3","channels":2},
        {"codec_type":"video","codec_name":"mjpeg","width":500,"height":400,"disposition":{"attached_pic":1}}]})"));
  EXPECT_EQ(song.kind, MediaKind::Audio);
  EXPECT_EQ(song.width, std::nullopt);
  EXPECT_EQ(song.frame_rate, std::nullopt);
  EXPECT_EQ(song.codec, "mp3");

  // Only a subtitle stream: nothing taken from it.
  MediaItem subs = build_media_item("/m/a.mkv", MediaKind::Unknown,
                                    report(R"({"streams":[{"codec_type":"subtitle","codec_name":"srt","width":5,
        "duration":"9"}],"format":{"duration":"N/A"}})"));
  // A subtitle stream does not change the kind the caller gave, even when that kind is Unknown.
  EXPECT_EQ(subs.kind, MediaKind::Unknown);
  EXPECT_EQ(subs.codec, std::nullopt);
  EXPECT_EQ(subs.width, std::nullopt);
  // The subtitle's own 9 seconds are not counted, and "N/A" is no number, so nothing is left and
  // the duration is 0.
  EXPECT_EQ(subs.duration_us, 0);

  // Width and height taken independently from the first stream that has each.
  MediaItem split = build_media_item("/m/v.mp4", MediaKind::Video,
                                     report(R"({"streams":[{"codec_type":"video","height":10},
        {"codec_type":"video","width":20,"height":30,"avg_frame_rate":"0/0"}]})"));
  // The first stream has no width, so 20 comes from the second; the height 10 was already found,
  // so the second stream's 30 is ignored. The resulting 20 by 10 is the size of neither stream.
  EXPECT_EQ(split.width, 20);
  EXPECT_EQ(split.height, 10);
  // An average rate of "0/0" is still kept as text, so code that divides by its second part has to
  // expect a zero.
  EXPECT_EQ(split.frame_rate, "0/0");

  // A stem that is not valid UTF-8 is replaced by a fixed name. In the next case the leading dot
  // starts the name and not an extension, so the whole of it is kept.
  EXPECT_EQ(build_media_item("/m/\xff.wav", MediaKind::Audio, std::nullopt).name, "Media");
  EXPECT_EQ(build_media_item("/m/.hidden", MediaKind::Audio, std::nullopt).name, ".hidden");
}

TEST(BuildMediaItem, SizeIsRecordedAsShownAndSilenceAsNoChannels) {
  // Quarter turns in either direction, 90, -90 or 270, swap 1280x720 to 720x1280, and half turns
  // leave it. Side data outranks the rotate tag: with -180 in one and 90 in the other, nothing is
  // swapped. A tag that is no number, or side data and disposition of the wrong JSON type, are
  // ignored and do not fail the whole report, unlike a width of the wrong type.
  const std::pair<const char*, std::pair<int64_t, int64_t>> cases[] = {
      {R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])", {720, 1280}},
      {R"("side_data_list":[{"rotation":90}])", {720, 1280}},
      {R"("side_data_list":[{"rotation":270}])", {720, 1280}},
      {R"("side_data_list":[{"rotation":180}])", {1280, 720}},
      {R"("side_data_list":[{"rotation":-180}],"tags":{"rotate":"90"})", {1280, 720}},
      {R"("tags":{"rotate":"90"})", {720, 1280}},
      {R"("tags":{"rotate":"sideways"})", {1280, 720}},
      {R"("side_data_list":"odd","disposition":[])", {1280, 720}},
  };
  for (const auto& [extra, size] : cases) {
    const std::string text =
        std::string(R"({"streams":[{"codec_type":"video","width":1280,"height":720,)") + extra + "}]}";
    MediaItem item = build_media_item("/m/phone.mp4", MediaKind::Video, report(text));
    EXPECT_EQ(item.width, size.first) << extra;
    EXPECT_EQ(item.height, size.second) << extra;
    EXPECT_EQ(item.audio_channels, 0) << extra;  // a report without sound: no channels
  }
  // No value means unknown, as opposed to the 0 above, which means known to be silent. A report
  // without a streams list says nothing about sound, so it counts as unknown too.
  EXPECT_EQ(build_media_item("/m/v.mp4", MediaKind::Video, std::nullopt).audio_channels, std::nullopt);
  EXPECT_EQ(build_media_item("/m/v.mp4", MediaKind::Video, report("{}")).audio_channels, std::nullopt);
}

// Video is recorded at its shown width (stored width times the pixel shape),
// turned after; a still at its upright size (the first frame's turn), its
// pixels square as the engines show them.
TEST(BuildMediaItem, AnamorphicVideoAndTurnedStillsAreRecordedAsShown) {
  // One report with a single video stream. `stream` holds the JSON members that follow codec_type,
  // and `frames` the whole frames array, or an empty text for a report without that key.
  struct Case {
    const char* path;
    MediaKind kind;
    const char* stream;
    const char* frames;
    std::pair<int64_t, int64_t> size;
  };
  // The stored width is multiplied by the ratio: 1440 * 4/3 = 1920, 720 * 8/9 = 640, 720 * 16/15 =
  // 768. Scaling comes before turning: 1440x1080 becomes 1920x1080 and then 1080x1920, while the
  // other order would give 1440x1440. A ratio that is zero, negative, malformed or not a text
  // counts as square pixels. For the still with a 4:3 ratio the width stays 400.
  const Case cases[] = {
      {"/m/hdv.mp4", MediaKind::Video, R"("width":1440,"height":1080,"sample_aspect_ratio":"4:3")", "", {1920, 1080}},
      {"/m/dv.mov", MediaKind::Video, R"("width":720,"height":480,"sample_aspect_ratio":"8:9")", "", {640, 480}},
      {"/m/dv.mov", MediaKind::Video, R"("width":720,"height":576,"sample_aspect_ratio":"16:15")", "", {768, 576}},
      {"/m/turned.mp4", MediaKind::Video,
       R"("width":1440,"height":1080,"sample_aspect_ratio":"4:3","side_data_list":[{"rotation":-90}])", "", {1080, 1920}},
      {"/m/plain.mp4", MediaKind::Video, R"("width":1280,"height":720,"sample_aspect_ratio":"1:1")", "", {1280, 720}},
      {"/m/unknown.mp4", MediaKind::Video, R"("width":1280,"height":720,"sample_aspect_ratio":"0:1")", "", {1280, 720}},
      {"/m/odd.mp4", MediaKind::Video, R"("width":1280,"height":720,"sample_aspect_ratio":"4:x")", "", {1280, 720}},
      {"/m/odd.mp4", MediaKind::Video, R"("width":1280,"height":720,"sample_aspect_ratio":"-4:3")", "", {1280, 720}},
      {"/m/odd.mp4", MediaKind::Video, R"("width":1280,"height":720,"sample_aspect_ratio":43)", "", {1280, 720}},
      {"/m/dense.jpg", MediaKind::Image, R"("width":400,"height":300,"sample_aspect_ratio":"4:3")", "", {400, 300}},
      {"/m/p6.jpg", MediaKind::Image, R"("width":400,"height":300)",
       R"([{"stream_index":0,"side_data_list":[{"side_data_type":"3x3 displaymatrix","rotation":-90}]}])", {300, 400}},
      {"/m/p8.jpg", MediaKind::Image, R"("width":400,"height":300)", R"([{"stream_index":0,"side_data_list":[{"rotation":90}]}])",
       {300, 400}},
      {"/m/p3.jpg", MediaKind::Image, R"("width":400,"height":300)", R"([{"stream_index":0,"side_data_list":[{"rotation":180}]}])",
       {400, 300}},
      // A frame of another stream, or of none, turns nothing.
      {"/m/p.jpg", MediaKind::Image, R"("width":400,"height":300)", R"([{"stream_index":1,"side_data_list":[{"rotation":90}]}])",
       {400, 300}},
      {"/m/p.jpg", MediaKind::Image, R"("width":400,"height":300)", R"([{"side_data_list":[{"rotation":90}]}, 7])", {400, 300}},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"streams":[{"codec_type":"video",)") + c.stream + "}]";
    // The key is left out altogether when there are no frames, since an empty value would make the
    // JSON invalid.
    if (*c.frames) text += std::string(R"(,"frames":)") + c.frames;
    text += "}";
    MediaItem item = build_media_item(c.path, c.kind, report(text));
    // A missing width or height shows up as 0 in the comparison, so it fails with a readable
    // message and does not throw.
    EXPECT_EQ(std::pair(item.width.value_or(0), item.height.value_or(0)), c.size) << text;
  }
}

TEST(PictureAlpha, FromThePixelFormatOrTheWebmTag) {
  // A pixel format with an alpha channel is enough by itself, and pal8 counts because palette
  // entries can be transparent. VP8 and VP9 in WebM report plain yuv420p even when they carry
  // alpha, so there the alpha_mode tag decides. Only in that case is a decoder named, and it has
  // to match the codec: libvpx for VP8, libvpx-vp9 for VP9.
  const std::tuple<const char*, bool, const char*> cases[] = {
      {R"("codec_name":"png","pix_fmt":"rgba")", true, ""},
      {R"("codec_name":"png","pix_fmt":"ya8")", true, ""},
      {R"("codec_name":"png","pix_fmt":"pal8")", true, ""},
      {R"("codec_name":"prores","pix_fmt":"yuva444p10le")", true, ""},
      {R"("codec_name":"png","pix_fmt":"rgb24")", false, ""},
      {R"("codec_name":"h264","pix_fmt":"yuv420p")", false, ""},
      {R"("codec_name":"vp9","pix_fmt":"yuv420p","tags":{"alpha_mode":"1"})", true, "libvpx-vp9"},
      {R"("codec_name":"vp8","pix_fmt":"yuv420p","tags":{"alpha_mode":"1"})", true, "libvpx"},
      {R"("codec_name":"vp9","pix_fmt":"yuv420p","tags":{"alpha_mode":"0"})", false, ""},
      {R"("codec_name":"vp9","pix_fmt":"yuv420p")", false, ""},
  };
  for (const auto& [stream, alpha, decoder] : cases) {
    const PictureAlpha found =
        picture_alpha(report(std::string(R"({"streams":[{"codec_type":"video",)") + stream + "}]}"));
    EXPECT_EQ(found.alpha, alpha) << stream;
    EXPECT_EQ(found.decoder, decoder) << stream;
  }
  // The first picture counts; cover art and sound are none.
  EXPECT_FALSE(picture_alpha(report(R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","pix_fmt":"rgba",
      "disposition":{"attached_pic":1}},{"codec_type":"video","pix_fmt":"yuv420p"}]})")).alpha);
  EXPECT_FALSE(picture_alpha(report("{}")).alpha);
}

TEST(BuildMediaItem, ImagesAlwaysLastFiveSeconds) {
  // The duration in the report does not matter for an image: 0.04 s for a single frame, zero, or
  // none at all give the same fixed length.
  for (const char* text : {R"({"format":{"duration":"0.040000"},"streams":[{"codec_type":"video","width":8,
           "height":6,"codec_name":"mjpeg","duration":"0.04"}]})",
                           R"({"format":{"duration":"0.000000"}})", R"({})"}) {
    MediaItem item = build_media_item("/m/p.jpg", MediaKind::Image, report(text));
    EXPECT_EQ(item.kind, MediaKind::Image) << text;
    EXPECT_EQ(item.duration_us, kImageDurationUs) << text;
  }
  // An image keeps its kind although its picture is reported as a video stream, and even with a
  // sound stream beside it. The override that turned Audio into Video above does not apply to
  // images.
  MediaItem still = build_media_item("/m/p.jpg", MediaKind::Image,
                                     report(R"({"streams":[{"codec_type":"video","width":8,"height":6,
        "codec_name":"mjpeg","avg_frame_rate":"25/1"},{"codec_type":"audio","channels":1}]})"));
  EXPECT_EQ(still.kind, MediaKind::Image);
  EXPECT_EQ(still.width, 8);
  EXPECT_EQ(still.codec, "mjpeg");
}

class ProbeMediaTest : public MediaTest {};

// Runs the real ffprobe on each fixture and feeds its report to build_media_item, so these
// expectations also depend on how the installed tool words its output.
TEST_F(ProbeMediaTest, RealFiles) {
  auto video = probe_media(media().video.string());
  ASSERT_TRUE(video.ok()) << error_text(video.error());
  MediaItem v = build_media_item(media().video.string(), MediaKind::Video, *video);
  EXPECT_EQ(v.kind, MediaKind::Video);
  // A tenth of a second of slack is allowed, because the sound and picture tracks of an encoded
  // file need not end at the same moment. The WAV below is exact, since uncompressed samples give
  // an exact length.
  EXPECT_NEAR(static_cast<double>(v.duration_us), 2000000, 100000);
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 240);
  EXPECT_EQ(v.frame_rate, "30/1");
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.audio_channels, 2);
  EXPECT_EQ(v.name, "clip video");

  auto wav = probe_media(media().wav.string());
  ASSERT_TRUE(wav.ok());
  MediaItem a = build_media_item(media().wav.string(), MediaKind::Audio, *wav);
  EXPECT_EQ(a.kind, MediaKind::Audio);
  EXPECT_EQ(a.duration_us, 1000000);
  EXPECT_EQ(a.codec, "pcm_s16le");
  EXPECT_EQ(a.audio_channels, 1);
  EXPECT_EQ(a.width, std::nullopt);

  auto png = probe_media(media().png.string());
  ASSERT_TRUE(png.ok());
  MediaItem p = build_media_item(media().png.string(), MediaKind::Image, *png);
  EXPECT_EQ(p.kind, MediaKind::Image);
  EXPECT_EQ(p.duration_us, kImageDurationUs);
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.codec, "png");

  auto cover = probe_media(media().cover.string());
  ASSERT_TRUE(cover.ok());
  MediaItem song = build_media_item(media().cover.string(), MediaKind::Audio, *cover);
  EXPECT_EQ(song.kind, MediaKind::Audio);
  EXPECT_EQ(song.width, std::nullopt);
  EXPECT_EQ(song.codec, "mp3");

  auto phone = probe_media(media().phone.string());
  ASSERT_TRUE(phone.ok());
  MediaItem clip = build_media_item(media().phone.string(), MediaKind::Video, *phone);
  EXPECT_EQ(clip.width, 180);
  EXPECT_EQ(clip.height, 320);
  // The phone clip has no sound stream, so its channel count is a known 0.
  EXPECT_EQ(clip.audio_channels, 0);

  auto srt = probe_media(media().srt.string());
  ASSERT_TRUE(srt.ok());
  MediaItem s = build_media_item(media().srt.string(), MediaKind::Subtitle, *srt);
  EXPECT_EQ(s.kind, MediaKind::Subtitle);
  EXPECT_EQ(s.codec, std::nullopt);

  // A missing file and a folder are refused with the same error, which names the path as the
  // caller gave it.
  for (const fs::path& refused : {work_ / "gone.mp4", fs::path(work_.path())}) {
    EXPECT_EQ(probe_media(refused.string()).error(),
              AppError::path_not_allowed(refused.string() + " is not a readable file"));
  }
}

// What the export and the pictures need beyond the item: where the first picture is, the
// HDR transfer, and animations, whose size and loop count ffmpeg does not give for WebP.
TEST_F(ProbeMediaTest, PhoneAndWebFacts) {
  const auto& phone = mediatest::phone_media();
  struct Case {
    fs::path file;
    int64_t first_picture_ms;  // to within 30 ms
    std::string transfer;
    bool png_animation, webp_animation;
    std::optional<int64_t> plays;  // an animated PNG's, or an animated WebP's loop count
  };
  const Case cases[] = {
      {phone.late_mkv, 1400, "", false, false, std::nullopt},
      {phone.lead_mp4, 100, "", false, false, std::nullopt},
      {media().video, 0, "", false, false, std::nullopt},
      {phone.hlg, 0, "arib-std-b67", false, false, std::nullopt},
      {phone.pq, 0, "smpte2084", false, false, std::nullopt},
      {phone.apng_forever, 0, "", true, false, 0},
      {phone.apng_once, 0, "", true, false, 1},
      {phone.webp_forever, 0, "", false, true, 0},
      {phone.webp_once, 0, "", false, true, 1},
      {media().png, 0, "", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The file is opened once, and the probe and both animation readers work on that same opened
    // source.
    auto source = OpenedSource::open(c.file.string());
    ASSERT_TRUE(source.ok());
    auto probe = probe_media(*source);
    ASSERT_TRUE(probe.ok()) << c.file << ": " << error_text(probe.error());
    // The time is in microseconds and the table in milliseconds, hence the division.
    EXPECT_NEAR(first_picture_us(*probe) / 1000, c.first_picture_ms, 30) << c.file;
    // Unnamed and standard transfers are no HDR; the two phone ones are.
    EXPECT_EQ(is_hdr_transfer(picture_transfer(*probe)), !c.transfer.empty()) << c.file;
    // The exact name is compared only for HDR files. For the others an empty entry stands for any
    // non-HDR transfer, whether the file names one or not.
    if (!c.transfer.empty()) {
      EXPECT_EQ(picture_transfer(*probe), c.transfer) << c.file;
    }
    EXPECT_EQ(animated_png(*probe), c.png_animation) << c.file;
    EXPECT_EQ(animated_webp(*probe), c.webp_animation) << c.file;
    const auto webp = read_webp_animation(*source);
    const auto png = read_png_animation(source->fd());
    // The PNG's play count is used if there is one, then the WebP's loop count, otherwise no
    // value. In both, 0 means repeating forever and 1 means playing once. The still PNG has to
    // give no value, which tells it apart from an endless animation.
    EXPECT_EQ(png ? std::optional(png->plays) : webp ? std::optional(webp->loop_count) : std::nullopt, c.plays)
        << c.file;
    if (c.png_animation) {
      EXPECT_EQ(png->frames, 10) << c.file;
    }
    if (c.webp_animation) {
      // The width and height must be in the item even though ffmpeg does not report them for an
      // animated WebP.
      const MediaItem item = build_media_item(c.file.string(), MediaKind::Image, *probe);
      EXPECT_EQ(std::pair(item.width.value_or(0), item.height.value_or(0)), std::pair(int64_t{64}, int64_t{48}));
    }
  }
}

// An animated WebP is decoded once into an animated PNG with its frames at their times.
TEST_F(ProbeMediaTest, AnAnimatedWebpIsDecodedOnceWithItsFramesAtTheirTimes) {
  auto source = OpenedSource::open(mediatest::phone_media().webp_forever.string());
  ASSERT_TRUE(source.ok());
  auto decoded = decoded_webp_animation(*source);
  ASSERT_TRUE(decoded.ok()) << error_text(decoded.error());
  EXPECT_EQ(decoded->parent_path(), decoded_pictures_dir());
  EXPECT_EQ(mediatest::probe_value(*decoded, "v:0", "stream=codec_name,width,height"), "apng\n64\n48");
  // One pixel is sampled at two times: red at 0.2 s and blue at 0.7 s, so the change of frame has
  // to fall between them. A single flattened frame, or frames packed together at the start, would
  // fail one of the two checks.
  EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(*decoded, 0.2, 30, 20), {255, 0, 0}, 8));
  EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(*decoded, 0.7, 30, 20), {0, 0, 255}, 8));
  // The modification time shows whether the second call decoded again: the same path with a newer
  // time would mean the stored picture was rewritten.
  const auto made = fs::last_write_time(*decoded);
  auto again = decoded_webp_animation(*source);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *decoded);
  EXPECT_EQ(fs::last_write_time(*again), made);
  // Only the picture is left in the folder, not its decoded frames.
  EXPECT_EQ(std::distance(fs::directory_iterator(decoded_pictures_dir()), fs::directory_iterator()), 1);

  // A picture that is no animated WebP is refused with an error, so callers have to check for one
  // first.
  auto still = OpenedSource::open(media().png.string());
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(decoded_webp_animation(*still).error().kind, ErrorKind::MediaOperation);
}

// Every EXIF orientation: 1-4 keep the stored sides, 5-8 (a quarter turn,
// mirrored or not) swap them, as the engines and ffmpeg show the photo.
TEST_F(ProbeMediaTest, PhotosAreRecordedAtTheirUprightSizeForEveryOrientation) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::filesystem::path photo = work_ / ("photo " + std::to_string(orientation) + ".jpg");
    mediatest::write_oriented_jpeg(media().jpg, photo, orientation);
    auto probe = probe_media(photo.string());
    ASSERT_TRUE(probe.ok()) << error_text(probe.error());
    const MediaItem item = build_media_item(photo.string(), MediaKind::Image, *probe);
    // The stored photo is 96 wide and 64 high. Orientation 3 is a half turn and keeps 96x64, while
    // 6 is a quarter turn and gives 64x96.
    const std::pair<int64_t, int64_t> upright = orientation >= 5 ? std::pair(64, 96) : std::pair(96, 64);
    EXPECT_EQ(std::pair(item.width.value_or(0), item.height.value_or(0)), upright) << orientation;
  }
}

TEST_F(ProbeMediaTest, ToolFailures) {
  const std::string file = (work_ / "x.mp4").string();
  testkit::write_file(file, "x");
  FakeTools tools;
  // Without a script the fake tools hold no ffprobe, which must be reported as missing tools and
  // not as a failed run.
  EXPECT_EQ(probe_media(file).error(), tools_unavailable());
  // The tool's error text is trimmed at both ends before it goes into the message. When the tool
  // says nothing, as in the next case, the prefix is left with nothing after it.
  tools.script("ffprobe", "echo '  broken \n' >&2; exit 1");
  EXPECT_EQ(error_text(probe_media(file).error()), "Media operation failed: broken");
  tools.script("ffprobe", "exit 1");
  EXPECT_EQ(error_text(probe_media(file).error()), "Media operation failed: ");
  // The exit status is 0 here, so the output is parsed and its bad shape becomes a Json error;
  // what the tool wrote to stderr plays no part.
  tools.script("ffprobe", "echo '{\"streams\": 5}'; echo ignored >&2");
  EXPECT_EQ(probe_media(file).error().kind, ErrorKind::Json);
  // The prober's words about the file it was handed name the file itself.
  tools.script("ffprobe", "echo \"$8: Invalid data\" >&2; exit 1");
  // The script echoes its eighth argument, so it relies on the input being in that place on
  // ffprobe's command line. Adding or removing an option before the input means changing the
  // number in the script.
  EXPECT_EQ(error_text(probe_media(file).error()), "Media operation failed: " + file + ": Invalid data");
}

// A stand-in prober that tells it has started, then waits for `go` before
// it reads the file it was given, as the real one would.
std::string waiting_prober(const fs::path& started, const fs::path& go) {
  // The wait is bounded: 600 rounds of 0.05 s are at least 30 s, after which the real prober runs
  // anyway, so a failed test leaves no endless loop. exec keeps the same process, and with it the
  // arguments and inherited descriptors. The paths stand in single quotes and so must not contain
  // one.
  return "touch '" + started.string() + "'\n" + "n=0; while [ ! -e '" + go.string() +
         "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n" + "exec /usr/bin/ffprobe \"$@\"";
}

TEST_F(ProbeMediaTest, TheProberReadsTheFileThatWasCheckedEvenIfAFifoTakesItsName) {
  const fs::path source = work_ / "camera.mp4";
  // A copy is used because the test replaces the file under this name, and the fixture is shared.
  fs::copy_file(media().video, source);
  FakeTools tools;
  tools.script("ffprobe", waiting_prober(work_ / "started", work_ / "go"));
  // If the prober opened the source by name it would block on the FIFO, which has no writer. The
  // short stall limit turns that into an error instead of a test that hangs.
  testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "3");
  // The probe runs on its own thread so that the swap can happen while it waits. `pending` is
  // declared after the fake tools and the environment setting, so it is destroyed first: its
  // destructor waits for the probe while both are still in place, even if an assertion leaves the
  // test early.
  auto pending = std::async(std::launch::async, [&] { return probe_media(source.string()); });
  ASSERT_TRUE(mediatest::wait_until([&] { return fs::exists(work_ / "started"); }, 30));
  // Swapped after the check, before the prober opens it.
  const fs::path fifo = work_ / "fifo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The rename replaces the name in one step; the video's data stays readable through a descriptor
  // that is already open.
  fs::rename(fifo, source);
  // This comes last, since the prober starts reading as soon as the file appears and the swap has
  // to be complete by then.
  testkit::write_file(work_ / "go", "");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto probe = pending.get();
  ASSERT_TRUE(probe.ok()) << error_text(probe.error());
  const MediaItem item = build_media_item(source.string(), MediaKind::Video, *probe);
  // These are the original video's facts, so the prober read the checked file and not what now has
  // its name.
  EXPECT_EQ(item.width, 320);
  EXPECT_EQ(item.audio_channels, 2);
}

TEST_F(ProbeMediaTest, AProberThatStopsReadingIsEndedAndSaysSo) {
  const fs::path source = work_ / "on share.mp4";
  fs::copy_file(media().video, source);
  // The source stops answering: the prober's read of it never returns.
  const fs::path stuck = work_ / "stuck";
  ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
  // Opening for both reading and writing does not block on Linux, whereas opening only to write
  // would wait for a reader. While this descriptor is open, cat can open the FIFO but gets neither
  // data nor an end of file. Close-on-exec keeps the child from holding a writing end of its own.
  const int writer = ::open(stuck.c_str(), O_RDWR | O_CLOEXEC);  // a writer that never writes
  ASSERT_GE(writer, 0);
  FakeTools tools;
  // cat stays blocked in its read, with no output and no CPU time, so only the stall limit can end
  // it.
  tools.script("ffprobe", "cat '" + stuck.string() + "'");
  testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "2");
  const auto started = std::chrono::steady_clock::now();
  auto probe = probe_media(source.string());
  ::close(writer);
  ASSERT_FALSE(probe.ok());
  // The message gives the limit that was in force and the source's own path.
  EXPECT_EQ(error_text(probe.error()), "Media operation failed: FFprobe did not answer within 2 s: " + source.string());
  // Callers can tell a stall from other media failures through this check, without comparing the
  // message text.
  EXPECT_TRUE(is_tool_stall(probe.error()));
  // The bound is far above the 2 s limit to allow for a slow machine. Without the stall limit the
  // call would not return at all.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace korvane
