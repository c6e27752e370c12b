/*
 * Answers the special forms of an asset request, working on an asset that was already opened. One
 * function swaps it for a playable copy, the other replaces it with a short JSON answer. Both do
 * nothing unless its status is 200.
 */
#include "playable_asset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "media/animated_picture.h"
#include "media/playable_copy.h"
#include "media/tool_run.h"

namespace korvane::shell {

// A missing or unknown value means the plain file; matching is case-sensitive, so "Video" does
// too.
AssetAs asset_as(const char* as_value) {
  if (as_value == nullptr) return AssetAs::File;
  if (std::strcmp(as_value, "video") == 0) return AssetAs::Video;
  if (std::strcmp(as_value, "animation") == 0) return AssetAs::Animation;
  return AssetAs::File;
}

std::string animation_answer(AssetFile& file) {
  if (file.status != 200) return {};
  auto source = korvane::OpenedSource::adopt(file.fd, file.path);
  // Must follow the adoption, which still reads the descriptor and path.
  file = AssetFile{};
  const auto plays = source.ok() ? korvane::picture_plays(*source) : std::nullopt;
  // The optional is tested, not the number, so a count of 0 still gives {"plays":0}.
  return plays ? "{\"plays\":" + std::to_string(*plays) + "}" : std::string("{\"plays\":null}");
}

std::string serve_as_video(AssetFile& file) {
  if (file.status != 200) return {};
  // The descriptor passed the scope checks: the copy is made from it, never
  // from the name, which may lead elsewhere by now.
  auto source = korvane::OpenedSource::adopt(file.fd, file.path);
  // A failed adoption becomes the error of `copy`, so one branch below handles both failures.
  auto copy = source.ok() ? korvane::playable_copy(*source) : Result<std::optional<std::filesystem::path>>(source.error());
  AssetFile served;
  if (!copy.ok()) {
    const AppError& error = copy.error();
    served.status = error.kind == ErrorKind::MediaOperation && !is_tool_stall(error) ? 422 : 503;
    file = std::move(served);
    return error.detail.empty() ? error_text(error) : error.detail;
  }
  if (!*copy) return {};
  const int fd = ::open((*copy)->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st{};
  // Checks the opened descriptor, so the size and type belong to the very file being served.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    served.status = 200;
    served.size = static_cast<uint64_t>(st.st_size);
    served.path = (*copy)->native();
    served.fd = fd;
    file = std::move(served);
    return {};
  }
  if (fd >= 0) ::close(fd);
  served.status = 503;
  file = std::move(served);
  return "The preview copy was removed while it was served; it is made again on the next try";
}

}  // namespace korvane::shell
