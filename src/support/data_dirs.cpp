#include "support/data_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// A folder named by the environment counts only when it is absolute: a
// relative one would be resolved against whatever folder the app starts in,
// and paths stored from it would break from elsewhere.
const char* absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}


// The documents folder named in ~/.config/user-dirs.dirs, when there is one.
fs::path xdg_documents_dir() {
  const fs::path home = home_dir();
  fs::path config = absolute_env("XDG_CONFIG_HOME") ? fs::path(std::getenv("XDG_CONFIG_HOME")) : home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME/", 0) == 0 && !home.empty()) return home.string() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return {};
}

// Creates `path` and its missing parents with mode 0700. The full path is
// tried first and parents only when it is missing, so the error reported is
// the one for the deepest folder that could not be made.
Status create_folders(const fs::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    KV_TRY(create_folders(path.parent_path()));
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    err = errno;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return AppError::io(err);
}

}  // namespace

// $HOME when absolute, else the account's home folder; empty when neither is.
fs::path home_dir() {
  if (const char* home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

fs::path app_data_dir() {
  if (const char* local = absolute_env("LOCALAPPDATA")) return fs::path(local) / "Korvane";
  if (const char* xdg = absolute_env("XDG_DATA_HOME")) return fs::path(xdg) / "Korvane";
  const fs::path home = home_dir();
  return home.empty() ? fs::path() : home / ".local" / "share" / "Korvane";
}

fs::path default_projects_dir() {
  if (const char* profile = absolute_env("USERPROFILE")) return fs::path(profile) / "Documents" / "Korvane Projects";
  fs::path documents = xdg_documents_dir();
  if (documents.empty()) {
    const fs::path home = home_dir();
    if (home.empty()) return {};
    documents = home / "Documents";
  }
  return documents / "Korvane Projects";
}

Status check_app_folders() {
  const std::pair<fs::path, const char*> folders[] = {{app_data_dir(), "data folder"},
                                                       {default_projects_dir(), "projects folder"}};
  for (const auto& [folder, what] : folders) {
    if (folder.empty()) {
      return AppError::io_text(std::string("no home folder to keep the ") + what + " in (HOME is not absolute)");
    }
    // Its text (in settings, in projects, in the page) must lead back to it.
    if (!is_valid_utf8(folder.native())) {
      return AppError::io_text(std::string("the ") + what + "'s path is not valid UTF-8: " + path_text(folder));
    }
  }
  return {};
}

Status ensure_app_folders() {
  KV_TRY(check_app_folders());
  const fs::path folders[] = {app_data_dir(), app_data_dir() / "cache", app_data_dir() / "autosaves",
                              app_data_dir() / "logs", default_projects_dir()};
  for (const auto& folder : folders) {
    KV_TRY(create_folders(folder));
  }
  return {};
}

Status log_app_start() {
  KV_TRY(check_app_folders());
  const fs::path logs = app_data_dir() / "logs";
  KV_TRY(create_folders(logs));
  const fs::path file = app_data_dir() / "logs" / "korvane.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return AppError::io(errno);
  const std::string line = std::string("Korvane ") + KORVANE_VERSION + " started\n";
  size_t written = 0;
  Status status;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = AppError::io(errno);
      break;
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  return status;
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace korvane
