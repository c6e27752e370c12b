// Shared media for the media tests: tiny files made once per run with the
// real ffmpeg, a private data folder, and scripted stand-in tools.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "testkit/testkit.h"

namespace korvane::mediatest {

namespace fs = std::filesystem;

inline ProcessOutput run_tool(const std::string& tool, const std::vector<std::string>& args) {
  auto out = run_process("/usr/bin/" + tool, args);
  if (!out.ok()) ADD_FAILURE() << error_text(out.error());
  return out.ok() ? std::move(out).value() : ProcessOutput{};
}

inline void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  const auto out = run_tool("ffmpeg", full);
  ASSERT_TRUE(out.succeeded()) << out.stderr_bytes;
}

// One value of ffprobe's report, e.g. probe_value(f, "v:0", "stream=codec_name").
inline std::string probe_value(const fs::path& file, const std::string& select, const std::string& entry) {
  std::vector<std::string> args = {"-v", "error"};
  if (!select.empty()) args.insert(args.end(), {"-select_streams", select});
  args.insert(args.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", file.string()});
  std::string text = run_tool("ffprobe", args).stdout_bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The media, made once per build folder and shared by every test process
// (ctest runs each test in a process of its own).
struct Media {
  fs::path dir;
  fs::path video;   // 2 s, 320x240, 30 fps, H.264 + stereo AAC
  fs::path silent;  // 1 s, 160x120, H.264, no audio
  fs::path wav;     // 1 s, 44.1 kHz mono
  fs::path png;     // 64x48
  fs::path srt;
  fs::path cover;  // 1 s MP3 with a 300x300 cover picture
  fs::path phone;  // 1 s, 320x180 H.264 shown turned 90 degrees
  fs::path jpg;    // 96x64 JPEG
  fs::path hdv;    // 1 s, 1440x1080 blue H.264 with 4:3 pixels (shown 1920x1080)
  fs::path dv;     // 1 s, 720x480 red H.264 with 8:9 pixels (shown 640x480)
  // Photos stored turned, with the EXIF orientation that turns them upright: 6 (turn 90 clockwise)
  // and 8 (90 counter-clockwise), upright 64x96; 3 (180), upright 96x64. Upright, each shows
  // red, green / blue, yellow quarters.
  fs::path photo6, photo8, photo3;
  // 64x48: red, a 32x24 transparent middle hiding grey 95, and a half-transparent red left band 8 wide.
  fs::path clear_png;
  fs::path clear_webm;  // the same picture for 1 s, VP9 with alpha
};

// A copy of a JPEG with an EXIF block naming `orientation` (1-8), as a camera writes it.
inline void write_oriented_jpeg(const fs::path& from, const fs::path& to, int orientation) {
  const std::string jpeg = testkit::read_file(from);
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  // Little-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, count 1.
  const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) +
                           static_cast<char>(orientation) + std::string(7, '\0');
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const size_t length = payload.size() + 2;
  const std::string segment = std::string("\xFF\xE1") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + payload;
  testkit::write_file(to, jpeg.substr(0, 2) + segment + jpeg.substr(2));
}

inline void make_media(const fs::path& dir) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (dir / "clip video.mp4").string()});
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p", (dir / "silent.mp4").string()});
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", (dir / "tone.wav").string()});
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1", "-frames:v", "1", "-update", "1",
          (dir / "still.png").string()});
  testkit::write_file(dir / "subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  // A song with its cover picture, as music files carry it.
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-f", "lavfi", "-i",
          "testsrc=size=300x300:rate=1:duration=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:a",
          "libmp3lame", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic", "-id3v2_version", "3",
          (dir / "cover.mp3").string()});
  // A phone clip stored 320x180 and shown turned a quarter (180x320).
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p", (dir / "upright.mp4").string()});
  ffmpeg({"-i", (dir / "upright.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
          (dir / "phone.mp4").string()});
  fs::remove(dir / "upright.mp4");
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=1:duration=1", "-frames:v", "1", "-update", "1",
          (dir / "photo.jpg").string()});
  // Anamorphic video, as HDV and DV cameras write it.
  ffmpeg({"-f", "lavfi", "-i", "color=c=0x0000ff:size=1440x1080:rate=25:duration=1", "-vf", "setsar=4/3", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", (dir / "hdv.mp4").string()});
  ffmpeg({"-f", "lavfi", "-i", "color=c=0xff0000:size=720x480:rate=30:duration=1", "-vf", "setsar=8/9", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", (dir / "dv.mp4").string()});
  // Each stored turned the other way, so that its orientation turns it upright.
  const std::pair<int, const char*> photos[] = {{6, "transpose=cclock"}, {8, "transpose=clock"}, {3, "hflip,vflip"}};
  for (const auto& [orientation, store] : photos) {
    const std::string half = orientation == 3 ? "48x32" : "32x48";
    const fs::path plain = dir / "plain.jpg";
    ffmpeg({"-f", "lavfi", "-i",
            "color=c=red:s=" + half + "[a];color=c=0x00ff00:s=" + half + "[b];color=c=blue:s=" + half +
                "[c];color=c=yellow:s=" + half + "[d];[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack",
            "-vf", store, "-frames:v", "1", "-q:v", "2", "-update", "1", plain.string()});
    write_oriented_jpeg(plain, dir / ("photo" + std::to_string(orientation) + ".jpg"), orientation);
    fs::remove(plain);
  }
  const std::string hidden = "lt(abs(X-32)\\,16)*lt(abs(Y-24)\\,12)";
  ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=1:duration=1,format=rgba", "-vf",
          "geq=r='if(" + hidden + "\\,95\\,255)':g='if(" + hidden + "\\,95\\,0)':b='if(" + hidden + "\\,95\\,0)':a='if(" +
              hidden + "\\,0\\,if(lt(X\\,8)\\,128\\,255))'",
          "-frames:v", "1", "-update", "1", (dir / "clear.png").string()});
  ffmpeg({"-loop", "1", "-t", "1", "-framerate", "25", "-i", (dir / "clear.png").string(), "-c:v", "libvpx-vp9",
          "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-deadline", "realtime", (dir / "clear.webm").string()});
}

inline const Media& media() {
  static const Media made = [] {
    Media m;
    // Bump the number whenever make_media changes, so old builds remake it.
    m.dir = fs::path(KORVANE_BINARY_DIR) / "tests" / "media-fixture-4";
    if (!fs::exists(m.dir)) {
      // Made aside and renamed into place, so parallel test processes never see half of it.
      fs::create_directories(m.dir.parent_path());
      std::string pattern = (m.dir.parent_path() / "media-fixture-XXXXXX").string();
      const fs::path staging = mkdtemp(pattern.data());
      make_media(staging);
      std::error_code ec;
      fs::rename(staging, m.dir, ec);
      if (ec) fs::remove_all(staging, ec);
    }
    m.video = m.dir / "clip video.mp4";
    m.silent = m.dir / "silent.mp4";
    m.wav = m.dir / "tone.wav";
    m.png = m.dir / "still.png";
    m.srt = m.dir / "subs.srt";
    m.cover = m.dir / "cover.mp3";
    m.phone = m.dir / "phone.mp4";
    m.jpg = m.dir / "photo.jpg";
    m.hdv = m.dir / "hdv.mp4";
    m.dv = m.dir / "dv.mp4";
    m.photo6 = m.dir / "photo6.jpg";
    m.photo8 = m.dir / "photo8.jpg";
    m.photo3 = m.dir / "photo3.jpg";
    m.clear_png = m.dir / "clear.png";
    m.clear_webm = m.dir / "clear.webm";
    return m;
  }();
  return made;
}

// Media as phones, cameras and the web make it, where pictures and sound
// need more than the common fixture: made once per build folder, like media().
struct PhoneMedia {
  fs::path dir;
  // Sound from 0 with a 0.2 s beep at 3.0 s; the picture (black, white from 3.0 s for 0.2 s)
  // starts at 1.4 s. 5.4 s, H.264 with B-frames and AAC in Matroska.
  fs::path late_mkv;
  // The same kind with the picture starting 0.1 s after the sound, flash and beep at 2.0 s, in MP4.
  fs::path lead_mp4;
  // 1 s of 10-bit HEVC in BT.2020 with HLG and with PQ: grey with a BT.709 red marker
  // (its middle at 160,120 of 320x240) carried in the HDR signal.
  fs::path hlg, pq;
  // 64x48 animations of red for 0.5 s then blue for 0.5 s, played for ever or once.
  fs::path apng_forever, apng_once, webp_forever, webp_once;
  // A white picture 1 px wide and 1080 high.
  fs::path thin_png;
};

inline void make_phone_media(const fs::path& dir) {
  auto av = [&](const std::string& picture_start, const std::string& flash, const std::string& length,
                const fs::path& out) {
    const std::string lit = "between(t+" + picture_start + "," + flash + "," + flash + "+0.2)";
    ffmpeg({"-itsoffset", picture_start, "-f", "lavfi", "-i",
            "color=c=black:s=160x120:r=30:d=4,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='" + lit + "'",
            "-f", "lavfi", "-i",
            "aevalsrc='if(between(t," + flash + "," + flash + "+0.2),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + length,
            "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", out.string()});
  };
  av("1.4", "3.0", "5.4", dir / "late.mkv");
  // The sound encoder's priming puts the picture 0.021 s later still: 0.1 s in all.
  av("0.079", "2.0", "4.1", dir / "lead.mkv");
  ffmpeg({"-i", (dir / "lead.mkv").string(), "-c", "copy", (dir / "lead.mp4").string()});
  fs::remove(dir / "lead.mkv");
  for (const auto& [name, transfer] : {std::pair{"hlg.mp4", "arib-std-b67"}, std::pair{"pq.mp4", "smpte2084"}}) {
    ffmpeg({"-f", "lavfi", "-i",
            "color=c=gray:s=320x240:r=25:d=1,drawbox=x=100:y=80:w=120:h=80:color=red:t=fill,format=gbrp", "-vf",
            std::string("zscale=pin=bt709:tin=iec61966-2-1:min=gbr:rin=full:p=bt2020:t=") + transfer +
                ":m=2020_ncl:r=tv:npl=203,format=yuv420p10le",
            "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-color_primaries", "bt2020",
            "-color_trc", transfer, "-colorspace", "bt2020nc", (dir / name).string()});
  }
  const std::string red_blue =
      "color=c=red:s=64x48:r=10:d=0.5[a];color=c=blue:s=64x48:r=10:d=0.5[b];[a][b]concat=n=2:v=1,format=rgba";
  for (const auto& [name, plays] : {std::pair{"forever", "0"}, std::pair{"once", "1"}}) {
    ffmpeg({"-f", "lavfi", "-i", red_blue, "-plays", plays, "-f", "apng",
            (dir / (std::string(name) + ".png")).string()});
    ffmpeg({"-f", "lavfi", "-i", red_blue, "-c:v", "libwebp_anim", "-lossless", "1", "-loop", plays,
            (dir / (std::string(name) + ".webp")).string()});
  }
  ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=2x1080,format=rgb24,crop=1:1080:0:0", "-frames:v", "1", "-update", "1",
          (dir / "thin.png").string()});
}

inline const PhoneMedia& phone_media() {
  static const PhoneMedia made = [] {
    PhoneMedia m;
    m.dir = fs::path(KORVANE_BINARY_DIR) / "tests" / "phone-media-2";
    if (!fs::exists(m.dir)) {
      fs::create_directories(m.dir.parent_path());
      std::string pattern = (m.dir.parent_path() / "phone-media-XXXXXX").string();
      const fs::path staging = mkdtemp(pattern.data());
      make_phone_media(staging);
      std::error_code ec;
      fs::rename(staging, m.dir, ec);
      if (ec) fs::remove_all(staging, ec);
    }
    m.late_mkv = m.dir / "late.mkv";
    m.lead_mp4 = m.dir / "lead.mp4";
    m.hlg = m.dir / "hlg.mp4";
    m.pq = m.dir / "pq.mp4";
    m.apng_forever = m.dir / "forever.png";
    m.apng_once = m.dir / "once.png";
    m.webp_forever = m.dir / "forever.webp";
    m.webp_once = m.dir / "once.webp";
    m.thin_png = m.dir / "thin.png";
    return m;
  }();
  return made;
}

// The colour of one pixel of a picture or video file at `seconds`, as RGB.
inline std::array<int, 3> colour_at(const fs::path& file, double seconds, int x, int y) {
  // Read from the start at a steady rate: a seek would skip a long frame that began earlier.
  const std::string pick = "fps=100,select='gte(t," + std::to_string(seconds) + ")',format=rgb24,crop=1:1:" +
                           std::to_string(x) + ":" + std::to_string(y);
  const auto out = run_tool("ffmpeg", {"-v", "error", "-i", file.string(), "-frames:v", "1", "-vf", pick, "-f",
                                       "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (out.stdout_bytes.size() != 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(out.stdout_bytes[0]), static_cast<unsigned char>(out.stdout_bytes[1]),
          static_cast<unsigned char>(out.stdout_bytes[2])};
}

inline ::testing::AssertionResult colour_near(const std::array<int, 3>& actual, const std::array<int, 3>& wanted,
                                              int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(actual[i] - wanted[i]) > tolerance) {
      return ::testing::AssertionFailure() << "(" << actual[0] << "," << actual[1] << "," << actual[2] << ") vs ("
                                           << wanted[0] << "," << wanted[1] << "," << wanted[2] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// A folder of scripted tools, named by KORVANE_FFMPEG_DIR for its lifetime.
// PATH is cleared, so only these tools (or none) are found.
class FakeTools {
 public:
  FakeTools() : env_dir_("KORVANE_FFMPEG_DIR", dir_.path().string()), env_path_("PATH", "") {}
  // A tool that runs `body` (a /bin/sh script body).
  void script(const std::string& name, const std::string& body) {
    const fs::path file = dir_ / name;
    testkit::write_file(file, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }
  // The real tool, with every run's arguments appended to "<name>.log".
  void logged(const std::string& name) {
    script(name, "echo \"$*\" >> '" + (dir_ / (name + ".log")).string() + "'\nexec /usr/bin/" + name + " \"$@\"");
  }
  void real(const std::string& name) { script(name, "exec /usr/bin/" + name + " \"$@\""); }
  int runs(const std::string& name) const {
    const std::string log = testkit::read_file(dir_ / (name + ".log"));
    int lines = 0;
    for (char c : log) lines += c == '\n';
    return lines;
  }
  std::string log(const std::string& name) const { return testkit::read_file(dir_ / (name + ".log")); }
  const fs::path& path() const { return dir_.path(); }

 private:
  testkit::TempDir dir_;
  testkit::ScopedEnv env_dir_;
  testkit::ScopedEnv env_path_;
};

// Waits up to `seconds` for `done`, looking every 20 ms.
template <class Done>
bool wait_until(Done done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Every test gets its own data folder (LOCALAPPDATA) and finds the real tools.
class MediaTest : public ::testing::Test {
 protected:
  MediaTest()
      : env_data_("LOCALAPPDATA", data_.path().string()),
        env_profile_("USERPROFILE", data_.path().string()),
        env_dir_("KORVANE_FFMPEG_DIR", std::nullopt),
        env_path_("PATH", "/usr/bin:/bin") {}
  fs::path data_root() const { return data_.path() / "Korvane"; }
  testkit::TempDir data_;
  testkit::TempDir work_;

 private:
  testkit::ScopedEnv env_data_;
  testkit::ScopedEnv env_profile_;
  testkit::ScopedEnv env_dir_;
  testkit::ScopedEnv env_path_;
};

}  // namespace korvane::mediatest
