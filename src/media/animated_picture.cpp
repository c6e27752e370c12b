/*
 * Tells how often an animated PNG or WebP plays, and turns an animated WebP into an animated PNG
 * kept in the cache. The PNG facts come from a short walk over the chunks; the WebP ones need the
 * whole file in memory, where libwebp's demuxer gives canvas and frame lengths. Conversion has the
 * decoder draw the frames, writes them raw at a steady rate and lets ffmpeg encode them; the
 * result is moved into place last. The WebPData views point into the loaded bytes, which must
 * outlive demuxer and decoder.
 */
#include "media/animated_picture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <webp/demux.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "media/cache_paths.h"
#include "media/command_lines.h"
#include "media/partial_file.h"
#include "media/run_ffmpeg.h"
#include "media/source_record.h"
#include "media/tool_run.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Larger files are no animated pictures anyone makes; reading them whole
// into memory is not done.
constexpr int64_t kMaxFileBytes = int64_t{256} << 20;
// The decoded frames, as written for ffmpeg, may take this much disk at most.
constexpr int64_t kMaxDecodedBytes = int64_t{4} << 30;
// Frame times as viewers play them: a frame of 10 ms or less lasts 100 ms.
constexpr int kShortestFrameMs = 11;
constexpr int kShortFrameMs = 100;

// A size above 12 bytes makes room for the two tags compared at the end. A file that shrinks while
// being read ends in a zero read and gives nothing rather than a half-filled buffer.
std::optional<std::string> read_whole(const OpenedSource& source) {
  struct stat st{};
  if (::fstat(source.fd(), &st) != 0 || st.st_size <= 12 || st.st_size > kMaxFileBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(source.fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WEBP") != 0) return std::nullopt;
  return bytes;
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct DecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// At least 11 for any input, zero included, which keeps the step computed from these lengths,
// later a divisor, above zero.
int frame_ms(int duration) { return duration < kShortestFrameMs ? kShortFrameMs : duration; }

// Each frame's length in ms, as played; empty unless an animation.
std::vector<int> frame_lengths(const WebPData& data, WebpAnimation* facts) {
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG)) return {};
  std::vector<int> lengths;
  WebPIterator it;
  // libwebp numbers frames from 1; 0 would ask for the last one.
  if (WebPDemuxGetFrame(demux.get(), 1, &it)) {
    do {
      lengths.push_back(frame_ms(it.duration));
    } while (WebPDemuxNextFrame(&it));
    WebPDemuxReleaseIterator(&it);
  }
  if (facts) {
    facts->width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    facts->height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    facts->frames = static_cast<int64_t>(lengths.size());
    facts->loop_count = WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT);
  }
  return lengths;
}

AppError undecodable(const OpenedSource& source, const std::string& why) {
  return AppError::media_operation("The animated picture cannot be decoded: " + why + ": " + source.path());
}

}  // namespace

std::optional<PngAnimation> read_png_animation(int fd) {
  // The signature, then chunks (length, type, data, CRC); acTL comes before
  // the first picture data.
  unsigned char head[8];
  if (::pread(fd, head, 8, 0) != 8 || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  // Big-endian: 00 00 01 2C gives 300. Widening each byte before the shift keeps a set top bit
  // from making the number negative.
  auto number = [](const unsigned char* at) {
    return (int64_t{at[0]} << 24) | (int64_t{at[1]} << 16) | (int64_t{at[2]} << 8) | int64_t{at[3]};
  };
  off_t at = 8;
  for (int chunk = 0; chunk < 64; ++chunk) {
    unsigned char bytes[16];
    if (::pread(fd, bytes, 16, at) < 8) return std::nullopt;
    const int64_t length = number(bytes);
    if (std::memcmp(bytes + 4, "acTL", 4) == 0) {
      if (length < 8) return std::nullopt;
      return PngAnimation{number(bytes + 8), number(bytes + 12)};
    }
    if (std::memcmp(bytes + 4, "IDAT", 4) == 0) return std::nullopt;
    // The 12 are length, type and CRC, four bytes each: from IHDR at 8 with 13 bytes of data the
    // walk goes on to 33.
    at += static_cast<off_t>(12 + length);
  }
  return std::nullopt;
}

std::optional<WebpAnimation> read_webp_animation(const OpenedSource& source) {
  const auto bytes = read_whole(source);
  if (!bytes) return std::nullopt;
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()};
  WebpAnimation facts;
  if (frame_lengths(data, &facts).empty() || facts.width <= 0 || facts.height <= 0) return std::nullopt;
  return facts;
}

std::optional<int64_t> picture_plays(const OpenedSource& source) {
  // PNG is tried first because it costs a few small reads, where WebP loads the whole file.
  if (const auto png = read_png_animation(source.fd())) return png->plays;
  const auto webp = read_webp_animation(source);
  if (webp && webp->frames > 1) return webp->loop_count;
  return std::nullopt;
}

Result<fs::path> decoded_webp_animation(const OpenedSource& source) {
  const auto identity = source_identity(source.path());
  if (!identity) return AppError::path_not_allowed(source.path() + " is not a readable file");
  const fs::path folder = decoded_pictures_dir();
  const fs::path decoded = folder / (identity_key(*identity) + ".png");
  // An earlier result is used as it stands: a file gets this name only after ffmpeg has succeeded.
  if (is_nonempty_file(decoded)) return decoded;

  const auto bytes = read_whole(source);
  if (!bytes) return undecodable(source, "it is no WebP file of at most 256 MiB");
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()};
  WebpAnimation facts;
  const std::vector<int> lengths = frame_lengths(data, &facts);
  if (lengths.empty()) return undecodable(source, "it holds no animation");
  // Frames are written at one steady rate, each repeated for its length:
  // the step is the longest that puts every frame at its own time.
  int step = 0;
  int64_t total_ms = 0;
  for (int length : lengths) {
    // gcd(0, n) is n, so the first length starts the step. Lengths 40, 100 and 60 give 20, and the
    // frames are written 2, 5 and 3 times.
    step = std::gcd(step, length);
    total_ms += length;
  }
  const int64_t frame_bytes = facts.width * facts.height * 4;
  // Dividing the limit avoids an overflowing product, and testing frame_bytes first avoids a
  // division by zero. At 1920 x 1080 a frame takes 8294400 bytes, so 517 written frames pass and
  // 518 do not.
  if (frame_bytes <= 0 || (total_ms / step) > kMaxDecodedBytes / frame_bytes) {
    return undecodable(source, "its frames would take more than 4 GiB");
  }

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return undecodable(source, "the WebP library does not match");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, DecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return undecodable(source, "its header is damaged");

  KV_TRY(create_folder_tree(folder));
  remove_abandoned_partial_files(folder);
  auto raw = PartialFile::create(folder / (identity_key(*identity) + ".rgba"));
  if (!raw.ok()) return std::move(raw).error();
  {
    // The block closes the stream before ffmpeg opens the same path.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(raw->path().c_str(), "wb"), &std::fclose);
    if (!out) return AppError::io(errno);
    for (int length : lengths) {
      uint8_t* pixels = nullptr;
      int timestamp = 0;
      // Each call gives the whole canvas, composed with earlier frames, in a buffer the decoder
      // reuses, so it is written out before the next call.
      if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp)) return undecodable(source, "a frame is damaged");
      (void)timestamp;  // the lengths come from the demuxer, with short frames made longer
      for (int repeat = 0; repeat < length / step; ++repeat) {
        if (std::fwrite(pixels, 1, static_cast<size_t>(frame_bytes), out.get()) != static_cast<size_t>(frame_bytes)) {
          return AppError::io(errno);
        }
      }
    }
    // The deleter drops what fclose returns, so a failure to write the last buffered bytes has to
    // show here.
    if (std::fflush(out.get()) != 0) return AppError::io(errno);
  }
  auto partial = PartialFile::create(decoded);
  if (!partial.ok()) return std::move(partial).error();
  // The raw file must still exist here, as ffmpeg reads it; size and step go along because bare
  // pixels carry neither.
  KV_TRY(run_ffmpeg_for_file(build_decoded_animation_args(raw->path().native(), partial->path().native(), facts.width,
                                                          facts.height, step, facts.loop_count),
                             partial->path()));
  KV_TRY(partial->move_into_place(decoded));
  return decoded;
}

}  // namespace korvane
