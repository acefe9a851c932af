// OutputFile: an output that appears under its name only when it is complete.
// Data goes to a temporary file beside the target ("<name>.XXXXXX", same
// folder, so the final rename cannot cross file systems); commit() renames it
// into place, and anything else (an error, an early return, an exception)
// removes it.  Devices and FIFOs (-o /dev/null) are written in place.  A failed run never leaves a partial file behind, and an
// existing file of that name is kept until the new one is whole.
#pragma once

#include <string>

namespace omfsrc::cli {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for `path`.  False with the reason in `error`
  // ("out/clip.y4m: cannot create: No such file or directory").
  bool create(const std::string& path, std::string& error);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Flushes, closes and renames into place.  False with the reason in `error`;
  // the temporary file is removed either way.
  bool commit(std::string& error);

 private:
  void discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace omfsrc::cli
