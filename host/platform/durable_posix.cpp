#include "durable.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new or renamed file is only found after a crash once its folder's entry is on the disk.
bool syncFolder(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool writeSynced(const std::filesystem::path& file, std::string_view data, int flags) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace

bool appendDurably(const std::filesystem::path& file, std::string_view data) {
  return writeSynced(file, data, O_APPEND) && syncFolder(file);
}

bool replaceDurably(const std::filesystem::path& file, std::string_view data) {
  std::filesystem::path next = file;
  next += ".new";
  if (!writeSynced(next, data, O_TRUNC)) {
    ::unlink(next.c_str());
    return false;
  }
  if (::rename(next.c_str(), file.c_str()) != 0) {
    ::unlink(next.c_str());
    return false;
  }
  return syncFolder(file);
}

}  // namespace platform
