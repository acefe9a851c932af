// TemporaryOutput: a file written under a temporary name beside its final
// name and renamed onto it only when complete, so that a failed or
// interrupted export never leaves a partial file under the name asked for
// (nor replaces an existing one).  Standard output ("-"), a FIFO or a
// character device at the name is written directly instead: renaming over
// it would replace the node, and its reader would get nothing.
#pragma once

#include <string>

#include <sys/types.h>

namespace omfsrc::exporting {

// The process's file-creation mask, read without changing it (from
// /proc/self/status), so that threads creating files at the same moment
// never see the mask at 0 in between, as umask(0); umask(old) would let
// them.  Only where /proc cannot be read does it fall back to that.
mode_t currentUmask();

class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  ~TemporaryOutput();  // removes the temporary file unless committed
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // True when `path` is written directly, as a stream that cannot seek:
  // "-", or an existing FIFO or character device.
  static bool streamed(const std::string& path);

  // Creates ".<name>.XXXXXX.part" (exclusively, mode 0666 less the umask) in
  // the folder of `finalPath`, or opens the stream streamed() names.  False
  // with the reason in `why`.
  bool create(const std::string& finalPath, std::string& why);
  int fd() const { return fd_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

  // Flushes, closes and renames the file onto its final name.  False with the
  // reason in `why` (the temporary file is then removed).
  bool commit(std::string& why);

 private:
  void discard();

  int fd_ = -1;
  bool direct_ = false;  // a stream: no temporary file, no rename
  std::string finalPath_;
  std::string temporaryPath_;
};

}  // namespace omfsrc::exporting
