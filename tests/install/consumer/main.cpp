// A program built against an installed omfsrc, on its API alone: opens a
// file, lists its media and reads the default media's first frame.  Prints
// "<media> <w>x<h> <frames> <bytes>" on success.
#include <omfsrc/omfsrc.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string why;
  std::unique_ptr<omfsrc::api::OmfFile> file = omfsrc::api::OmfFile::open(argv[1], why);
  std::unique_ptr<omfsrc::api::FrameReader> frames = file ? file->openFrames(0, why) : nullptr;
  if (!frames) {
    std::fprintf(stderr, "consumer: %s: %s\n", argv[1], why.c_str());
    return 1;
  }
  std::vector<uint8_t> picture(frames->frameBytes());
  if (!frames->read(0, picture.data(), picture.size(), why)) {
    std::fprintf(stderr, "consumer: %s: %s\n", argv[1], why.c_str());
    return 1;
  }
  std::printf("%zu %ux%u %lld %zu\n", file->media().size(), frames->width(), frames->height(),
              static_cast<long long>(frames->frameCount()), picture.size());
  return 0;
}
