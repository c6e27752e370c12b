#include "playable_asset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "media/playable_copy.h"

namespace korvane::shell {

bool wants_video(const char* as_value) { return as_value != nullptr && std::strcmp(as_value, "video") == 0; }

void serve_as_video(AssetFile& file) {
  if (file.status != 200 || !korvane::is_gif_content(file.fd)) return;
  // The source passed the scope checks; its copy lies in the app's own cache.
  auto copy = korvane::playable_copy(file.path);
  AssetFile served;
  served.status = 500;
  if (copy.ok()) {
    const int fd = ::open(copy->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      served.status = 200;
      served.size = static_cast<uint64_t>(st.st_size);
      served.path = copy->native();
    }
    served.fd = fd;
  }
  file = std::move(served);
}

}  // namespace korvane::shell
