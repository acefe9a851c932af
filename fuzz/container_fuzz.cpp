// Fuzz target for the OMF container and toolkit: the input is a whole file,
// opened through the toolkit (from a memory file, as the API takes a path) and
// walked through every call.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/platform/omftk/toolkit_walk.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("omf", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (writeAll(fd, data, size)) {
    // A session per input: a session keeps every property name it has seen,
    // so one shared across millions of inputs would only grow.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    omfSessionHdl_t session = nullptr;
    omfsBeginSession(nullptr, &session);
    omfmInit(session);
    omfHdl_t file = nullptr;
    if (omfsOpenFile(path.c_str(), session, &file) == OM_ERR_NONE) {
      volatile uint64_t digest = omftk::testing::walkEverything(file);
      (void)digest;
      omfsCloseFile(file);
    }
    omfsEndSession(session);
  }
  ::close(fd);
  return 0;
}
