#include "media/playable_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/animated_picture.h"
#include "media/cache_paths.h"
#include "media/partial_file.h"
#include "media/playable_recipe.h"
#include "media/tone_map.h"
#include "media/tool_run.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Changes whenever a recipe makes other copies than before, so older
// copies are not taken for current ones (and are swept as unused).
constexpr std::string_view kRecipeVersion = "3";
constexpr std::string_view kRecordHead = "korvane-playable 2";
constexpr auto kMaxCopyTime = std::chrono::minutes(30);
// A record is marked as used at most this often.
constexpr auto kUseMarkInterval = std::chrono::seconds(60);
constexpr size_t kMaxRecordBytes = 64 * 1024;

// One version of one file.
struct Version {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const Version&) const = default;
};

Version version_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::string version_key(const Version& v) {
  // FNV-1a: stable across runs and builds, which std::hash is not.
  uint64_t hash = 14695981039346656037ull;
  auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    hash ^= 0xff;  // separator
    hash *= 1099511628211ull;
  };
  feed(kRecipeVersion);
  for (const uint64_t part : {v.device, v.inode, static_cast<uint64_t>(v.size), static_cast<uint64_t>(v.modified_ns),
                              static_cast<uint64_t>(v.changed_ns)}) {
    feed(std::to_string(part));
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool is_key(std::string_view text) {
  if (text.size() != 16) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What is known of one version: how it plays, or why it has no copy.
struct Record {
  CopyRecipe recipe = CopyRecipe::AsItIs;
  Version version;
  std::string failure;  // empty unless no copy can be made
  std::string path;     // the source as it was asked for
};

struct Names {
  fs::path record, copy, lock;
};

Names names_of(const fs::path& folder, const std::string& key) {
  return {folder / (key + ".rec"), folder / (key + ".webm"), folder / (key + ".lock")};
}

std::optional<Record> read_record(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < kMaxRecordBytes) bytes.append(buffer, n);
  ::close(fd);
  // Head, recipe, version, failure: one line each; the path is the rest.
  std::vector<std::string> lines;
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (lines[0] != kRecordHead) return std::nullopt;
  Record record;
  const auto recipe = recipe_from_name(lines[1]);
  if (!recipe) return std::nullopt;
  record.recipe = *recipe;
  unsigned long long dev = 0, ino = 0;
  long long size = 0, modified = 0, changed = 0;
  if (std::sscanf(lines[2].c_str(), "%llu %llu %lld %lld %lld", &dev, &ino, &size, &modified, &changed) != 5) {
    return std::nullopt;
  }
  record.version = {dev, ino, size, modified, changed};
  record.failure = lines[3];
  record.path = bytes.substr(at);
  return record;
}

void write_record(const fs::path& file, const Record& record) {
  std::string failure = record.failure;
  std::replace(failure.begin(), failure.end(), '\n', ' ');
  const Version& v = record.version;
  const std::string text = std::string(kRecordHead) + "\n" + std::string(recipe_name(record.recipe)) + "\n" +
                           std::to_string(v.device) + " " + std::to_string(v.inode) + " " + std::to_string(v.size) +
                           " " + std::to_string(v.modified_ns) + " " + std::to_string(v.changed_ns) + "\n" + failure +
                           "\n" + record.path;
  const fs::path temp = file.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // A record that cannot be written only means the next request decides afresh.
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

// The version's lock, held while its copy is made or looked at: copies of
// different files never wait for each other. The system lets go of it when
// the process dies. A lock file is only removed by one who holds it; a
// taker that finds its file removed meanwhile takes the new one.
class KeyLock {
 public:
  static std::optional<KeyLock> take(const fs::path& file, bool wait) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return std::nullopt;
      int rc;
      while ((rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
      }
      if (rc != 0) {
        ::close(fd);
        return std::nullopt;
      }
      struct stat held{}, named{};
      if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        return KeyLock(file, fd);
      }
      ::close(fd);
    }
    return std::nullopt;
  }
  KeyLock(KeyLock&& other) noexcept : file_(std::move(other.file_)), fd_(other.fd_) { other.fd_ = -1; }
  KeyLock& operator=(KeyLock&&) = delete;
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Removes the lock file (while still holding it).
  void remove_file() { ::unlink(file_.c_str()); }

 private:
  KeyLock(fs::path file, int fd) : file_(std::move(file)), fd_(fd) {}
  fs::path file_;
  int fd_;
};

// One of as many slots as the machine has cores, held while a copy is
// encoded, by this process or another: copies of different files are made
// side by side, never more at once than the cores can take.
std::optional<KeyLock> take_copy_slot(const fs::path& folder, const std::string& key) {
  const unsigned slots = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < slots; ++i) {
    if (auto slot = KeyLock::take(folder / ("slot-" + std::to_string(i) + ".lock"), false)) return slot;
  }
  // All busy: wait for one, a different one for different files.
  const unsigned pick = static_cast<unsigned>(std::stoull(key.substr(0, 8), nullptr, 16) % slots);
  return KeyLock::take(folder / ("slot-" + std::to_string(pick) + ".lock"), true);
}

void mark_used(const fs::path& record) {
  struct stat st{};
  if (::stat(record.c_str(), &st) != 0) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (std::chrono::seconds(st.st_mtim.tv_sec) + kUseMarkInterval > now) return;
  ::utimensat(AT_FDCWD, record.c_str(), nullptr, 0);
}

uint64_t file_bytes(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// What a record says for a request: the copy, none (as it is), the remembered
// failure, or nothing yet (no usable record).
std::optional<Result<std::optional<fs::path>>> answer_from(const Names& names, const Version& version) {
  const auto record = read_record(names.record);
  if (!record || !(record->version == version)) return std::nullopt;
  if (!record->failure.empty()) return Result<std::optional<fs::path>>(AppError::media_operation(record->failure));
  if (record->recipe == CopyRecipe::AsItIs) {
    mark_used(names.record);
    return Result<std::optional<fs::path>>(std::optional<fs::path>());
  }
  if (!is_nonempty_file(names.copy)) return std::nullopt;
  mark_used(names.record);
  return Result<std::optional<fs::path>>(std::optional<fs::path>(names.copy));
}

struct Decision {
  CopyRecipe recipe = CopyRecipe::AsItIs;
  // False when the probe could not run to its end: the file is played as
  // it is this time, and looked at again on the next request.
  bool sure = true;
  PlayableFacts facts;
  AnimationFacts animation;
  int step_cs = 10;
  // What the copy is made from when not the file itself: an animated
  // WebP's decoded animated PNG.
  std::string input;
};

// What the file's content calls for. A GIF whose delays cannot be read fails
// with the tool's error; any other file the probe cannot look at plays as it is.
Result<Decision> decide(const OpenedSource& source, int64_t size) {
  Decision decision;
  decision.facts.size = size;
  char head[16];
  const ssize_t got = ::pread(source.fd(), head, sizeof head, 0);
  // A GIF's size is read from its first bytes, before any tool decodes a
  // picture of it: a tiny file can describe a huge one.
  if (auto screen = gif_screen(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0))) {
    ProcessOptions options;
    options.keep_stderr = false;
    auto output = run_media_tool("ffprobe", build_gif_delays_args(source.tool_path()), &source, options);
    if (!output.ok()) return std::move(output).error();
    decision.recipe = CopyRecipe::Animation;
    decision.animation = std::move(*screen);
    if (output->succeeded()) decision.animation.delays_cs = parse_gif_delays(output->stdout_bytes);
    decision.step_cs = choose_frame_step_cs(decision.animation.delays_cs);
    return decision;
  }
  auto output = run_media_tool("ffprobe", build_playable_probe_args(source.tool_path()), &source);
  if (!output.ok()) {
    // Most files play as they are: a probe that stalls or is missing must
    // not cost them their preview.
    decision.sure = false;
    return decision;
  }
  // A file the probe cannot read is played as it is: the engine's own
  // notice is all there is to say of it.
  if (!output->succeeded()) return decision;
  auto facts = parse_playable_facts(output->stdout_bytes, size);
  if (!facts) return decision;
  decision.facts = std::move(*facts);
  if (needs_open_gop_probe(decision.facts)) {
    ProcessOptions options;
    options.keep_stderr = false;
    auto packets = run_media_tool("ffprobe", build_open_gop_probe_args(source.tool_path()), &source, options);
    if (!packets.ok()) {
      decision.sure = false;
      return decision;
    }
    if (packets->succeeded()) decision.facts.open_gop = parse_open_gop(packets->stdout_bytes);
  }
  decision.recipe = choose_recipe(decision.facts);
  // ffmpeg reads a WebP animation as a picture of no size: the copy is made
  // from the animated PNG it is decoded to, as the export's picture is.
  if (decision.facts.video_codec == "webp") {
    const auto animation = read_webp_animation(source);
    if (!animation || animation->frames <= 1) return decision;
    auto decoded = decoded_webp_animation(source);
    if (!decoded.ok()) return std::move(decoded).error();
    auto probed = run_media_tool("ffprobe", build_playable_probe_args(decoded->native()), nullptr);
    if (!probed.ok()) return std::move(probed).error();
    auto decoded_facts = probed->succeeded() ? parse_playable_facts(probed->stdout_bytes, size) : std::nullopt;
    if (!decoded_facts) {
      return AppError::media_operation("The preview copy could not be made: its decoded frames cannot be read");
    }
    decision.facts = std::move(*decoded_facts);
    decision.recipe = CopyRecipe::AnimatedPicture;
    decision.input = decoded->native();
  }
  return decision;
}

// Writes the copy; a failure's text is for the user.
Status make_copy(const OpenedSource& source, const Decision& decision, const fs::path& copy) {
  auto partial = PartialFile::create(copy);
  if (!partial.ok()) return std::move(partial).error();
  const std::string tone_map = hdr_to_sdr_filter(decision.facts.color_transfer);
  const std::string& input = decision.input.empty() ? source.tool_path() : decision.input;
  const ArgList args = build_copy_args(decision.recipe, decision.facts, input, partial->path().native(),
                                       decision.step_cs, tone_map);
  const auto deadline = std::chrono::steady_clock::now() + kMaxCopyTime;
  ProcessOptions options;
  options.keep_stdout = false;
  bool late = false;
  options.should_cancel = [&] { return late = std::chrono::steady_clock::now() > deadline; };
  auto output = run_media_tool("ffmpeg", args, &source, options);
  if (!output.ok()) return std::move(output).error();
  if (late) return AppError::media_operation("Too large to preview: not ready within 30 minutes");
  if (!output->succeeded()) {
    const std::string message = output->stderr_trimmed();
    return AppError::media_operation("The preview copy could not be made: " +
                                     (message.empty() ? std::string("FFmpeg gave no reason") : message));
  }
  const uint64_t bytes = file_bytes(partial->path());
  if (bytes == 0) return AppError::media_operation("The preview copy could not be made: FFmpeg wrote nothing");
  // ffmpeg stops quietly at its size limit.
  if (bytes + (uint64_t{1} << 20) >= static_cast<uint64_t>(kMaxCopyBytes)) {
    return AppError::media_operation("Too large to preview: its copy passes 2 GB");
  }
  return partial->move_into_place(copy);
}

// A stalled or missing tool says nothing of the file: it is tried again.
bool is_lasting(const AppError& error) {
  return error.kind == ErrorKind::MediaOperation && !is_tool_stall(error);
}

// Removes a version's copy and record; the caller holds its lock.
int remove_version(const Names& names) {
  int removed = 0;
  removed += ::unlink(names.copy.c_str()) == 0;
  removed += ::unlink(names.record.c_str()) == 0;
  return removed;
}

void remove_other_versions_of(const fs::path& folder, const std::string& kept_key, const std::string& path) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() != 20 || name.substr(16) != ".rec") continue;
    const std::string key = name.substr(0, 16);
    if (key == kept_key || !is_key(key)) continue;
    const auto record = read_record(it->path());
    if (!record || record->path != path) continue;
    const Names names = names_of(folder, key);
    if (auto lock = KeyLock::take(names.lock, false)) {
      remove_version(names);
      lock->remove_file();
    }
  }
}

}  // namespace

Result<std::optional<fs::path>> playable_copy(const OpenedSource& source) {
  struct stat st{};
  if (::fstat(source.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return AppError::path_not_allowed(source.path() + " is not a readable file");
  }
  const Version version = version_of(st);
  const std::string key = version_key(version);
  const fs::path folder = playable_copies_dir();
  const Names names = names_of(folder, key);
  if (auto known = answer_from(names, version)) return std::move(*known);
  KV_TRY(create_folder_tree(folder));
  // The engines ask for a file several times as they start: a second
  // request waits for the copy the first one makes.
  auto lock = KeyLock::take(names.lock, true);
  if (!lock) return AppError::io(errno ? errno : EIO);
  if (auto known = answer_from(names, version)) return std::move(*known);

  Record record;
  record.version = version;
  record.path = source.path();
  auto decision = decide(source, version.size);
  if (!decision.ok()) return std::move(decision).error();
  record.recipe = decision->recipe;
  if (record.recipe == CopyRecipe::AsItIs) {
    if (decision->sure) write_record(names.record, record);
    return std::optional<fs::path>();
  }
  const auto reason = too_large_reason(decision->recipe, decision->facts, decision->animation, decision->step_cs);
  Status made;
  if (reason) {
    made = AppError::media_operation(*reason);
  } else {
    const auto slot = take_copy_slot(folder, key);
    made = make_copy(source, *decision, names.copy);
  }
  if (!made.ok()) {
    if (is_lasting(made.error())) {
      record.failure = made.error().detail;
      write_record(names.record, record);
    }
    return made.error();
  }
  write_record(names.record, record);
  lock.reset();
  // The earlier versions of this file are of no more use; the folder stays
  // within its bound.
  remove_other_versions_of(folder, key, record.path);
  sweep_playable_copies(false);
  return std::optional<fs::path>(names.copy);
}

PlayableSweep sweep_playable_copies(bool check_sources, uint64_t bound) {
  PlayableSweep sweep;
  const fs::path folder = playable_copies_dir();
  std::error_code no_folder;
  if (!fs::is_directory(folder, no_folder)) return sweep;
  sweep.removed += remove_abandoned_partial_files(folder).files;

  std::map<std::string, std::vector<fs::path>> by_key;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const std::string key = name.substr(0, std::min<size_t>(name.size(), 16));
    if (name.size() > 17 && name[16] == '.' && is_key(key)) by_key[key].push_back(it->path());
  }
  struct Kept {
    std::string key;
    int64_t used_ns;
    uint64_t bytes;
  };
  std::vector<Kept> kept;
  for (const auto& [key, files] : by_key) {
    const Names names = names_of(folder, key);
    auto lock = KeyLock::take(names.lock, false);
    if (!lock) continue;  // being made or looked at
    const auto record = read_record(names.record);
    bool gone = !record;
    if (record && record->failure.empty() && record->recipe != CopyRecipe::AsItIs && !is_nonempty_file(names.copy)) {
      gone = true;
    }
    if (record && !gone && check_sources) {
      struct stat st{};
      gone = ::stat(record->path.c_str(), &st) != 0 || !(version_of(st) == record->version);
    }
    if (gone) {
      for (const fs::path& file : files) {
        if (file != names.lock && ::unlink(file.c_str()) == 0) ++sweep.removed;
      }
      lock->remove_file();
      continue;
    }
    // A record cut short while it was written.
    for (const fs::path& file : files) {
      if (file.extension() == ".tmp" && ::unlink(file.c_str()) == 0) ++sweep.removed;
    }
    struct stat st{};
    const int64_t used = ::stat(names.record.c_str(), &st) == 0
                             ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec
                             : 0;
    kept.push_back({key, used, file_bytes(names.copy) + file_bytes(names.record)});
    lock->remove_file();
  }
  uint64_t total = 0;
  for (const Kept& k : kept) total += k.bytes;
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used_ns < b.used_ns; });
  for (const Kept& k : kept) {
    if (total <= bound) break;
    const Names names = names_of(folder, k.key);
    auto lock = KeyLock::take(names.lock, false);
    if (!lock) continue;
    sweep.removed += remove_version(names);
    lock->remove_file();
    total -= k.bytes;
  }
  sweep.kept_bytes = total;
  return sweep;
}

}  // namespace korvane
