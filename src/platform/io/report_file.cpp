#include "platform/io/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace omfsrc::io {

std::string writeFailure(int error) {
  switch (error) {
    case ELOOP: return "is a link";  // O_NOFOLLOW met a link at the name
    case ENXIO: return "not a regular file";  // a FIFO with no reader
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "disk quota exceeded";
    case EISDIR: return "is a directory";
    case ENOENT:
    case ENOTDIR: return "no such folder";
    case ENAMETOOLONG: return "file name too long";
    case EIO: return "input/output error";
    default: return std::strerror(error);
  }
}

std::FILE* createReportFile(const std::string& path, std::string* why) {
  // No O_TRUNC: the file is emptied only once it is known to be a regular
  // file of its own, not a device or FIFO that a truncation would reach.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (why) *why = writeFailure(errno);
    return nullptr;
  }
  auto fail = [&](std::string reason) -> std::FILE* {
    ::close(fd);
    if (why) *why = std::move(reason);
    return nullptr;
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(writeFailure(errno));
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
  if (::ftruncate(fd, 0) != 0) return fail(writeFailure(errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(writeFailure(errno));
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) return fail(writeFailure(errno));
  return file;
}

bool closeReportFile(std::FILE* file, std::string* why) {
  if (file == nullptr) return true;
  errno = 0;
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
  int error = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok && why) *why = writeFailure(error != 0 ? error : EIO);
  return ok;
}

}  // namespace omfsrc::io
