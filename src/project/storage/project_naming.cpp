// File names of project files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "project/storage/file_io.h"
#include "project/storage/project_files.h"
#include "project/storage/project_journal.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Decodes the UTF-8 scalar value at s[i], advancing i; invalid bytes count
// as one unit each and are never white space.
char32_t next_scalar(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t need = 0;
  char32_t value = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    value = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The last continuation byte sits at i + need, so a sequence cut off by the end of the text is
  // given up here, before the loop could read past it. Only the lead byte is consumed.
  if (i + need >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= need; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C2 A0 starts as 2 and becomes (2 << 6) | 0x20 = 0xA0,
    // the no-break space.
    value = (value << 6) | (b & 0x3F);
  }
  i += need + 1;
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Path separators, characters that some file systems reserve, and the C0 and C1 control ranges
// with DEL. 0x85 is also white space: it is trimmed at the ends of a name but replaced inside it.
bool is_refused(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::string trim_white_space(std::string_view name) {
  size_t begin = 0;
  size_t end = name.size();
  // Leading.
  for (size_t i = 0; i < name.size();) {
    size_t next = i;
    if (!is_white_space(next_scalar(name, next))) break;
    i = next;
    begin = i;
  }
  // Trailing: walk forward remembering where the last non-space scalar ended.
  size_t last_end = begin;
  // Scanning backwards could land in the middle of a multi-byte scalar, so the end is found going
  // forward. In "a b " last_end goes from 1 to 3 and the final space is dropped; a text of white
  // space only gives an empty result.
  for (size_t i = begin; i < name.size();) {
    size_t next = i;
    const char32_t c = next_scalar(name, next);
    if (!is_white_space(c)) last_end = next;
    i = next;
  }
  end = last_end;
  return std::string(name.substr(begin, end - begin));
}

// Turns " ..My: Film. " into "My_ Film": trim, replace refused characters, strip dots at both
// ends, then trim the space that stripping may have exposed. A name with nothing left, such as
// "...", becomes "Untitled".
std::string sanitize_file_name(std::string_view name) {
  const std::string trimmed = trim_white_space(name);
  std::string replaced;
  replaced.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    const size_t start = i;
    const char32_t c = next_scalar(trimmed, i);
    if (is_refused(c)) {
      replaced += '_';
    } else {
      // Copies the original bytes rather than the decoded value, so invalid UTF-8 passes through
      // unchanged.
      replaced.append(trimmed, start, i - start);
    }
  }
  size_t begin = replaced.find_first_not_of('.');
  std::string stripped;
  if (begin != std::string::npos) {
    const size_t end = replaced.find_last_not_of('.');
    stripped = replaced.substr(begin, end - begin + 1);
  }
  std::string result = trim_white_space(stripped);
  return result.empty() ? "Untitled" : result;
}

fs::path numbered_project_path(const fs::path& folder, std::string_view stem, int n) {
  std::string name(stem);
  // The first candidate has no number: "Film.korvane", then "Film 2.korvane".
  if (n > 1) name += " " + std::to_string(n);
  name += ".korvane";
  return folder.empty() ? fs::path(name) : folder / name;
}

// Only looks and creates nothing, so the name can be taken before the caller uses it;
// reserve_project_path claims it as well.
fs::path free_project_path(const fs::path& folder, std::string_view stem) {
  for (int n = 1;; ++n) {
    fs::path candidate = numbered_project_path(folder, stem, n);
    if (!storage::path_present(candidate)) return candidate;
  }
}

fs::path reserve_project_path(const fs::path& folder, std::string_view stem, bool* reserved) {
  if (reserved) *reserved = false;
  for (int n = 1;; ++n) {
    fs::path candidate = numbered_project_path(folder, stem, n);
    if (storage::path_present(candidate)) continue;
    // c_str() ends at the first NUL, so open would create a file under a shortened name. The path
    // goes back unreserved instead.
    if (storage::has_nul(candidate)) return candidate;
    // O_EXCL makes checking and creating one step: if another process creates the file after the
    // check above, open fails with EEXIST and the loop tries the next number.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      // The name is ours now. A journal outliving an earlier file of that
      // name would be rolled back into the new one.
      storage::remove_project_journals(candidate);
      if (reserved) *reserved = true;
      return candidate;
    }
    // Another number would not cure a missing folder or a denied permission, so the loop stops.
    // `reserved` stays false, which tells the caller that no file was created here to clean up.
    if (errno != EEXIST) return candidate;
  }
}

}  // namespace korvane
