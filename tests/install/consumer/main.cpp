// A program built against an installed omfsrc: opens a file, lists its media
// and reads the default media's first frame.  Prints "<media> <w>x<h> <frames>
// <bytes>" on success.
#include <cstdio>
#include <vector>

#include "media/served_clip.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  omfsrc::ServedClip clip;
  omfsrc::MediaFile& file = clip.file();
  omfsrc::ServeRequest request;
  std::string why;
  if (clip.serve(argv[1], request, why) != omfsrc::ServeResult::Served) {
    std::fprintf(stderr, "consumer: %s: %s\n", argv[1], why.c_str());
    return 1;
  }
  omfsrc::FrameSource& source = *clip.servedSource();
  std::vector<uint8_t> picture(source.pictureByteSize());
  if (!source.readFrame(0, picture.data(), picture.size())) {
    std::fprintf(stderr, "consumer: %s: %s\n", argv[1], source.error());
    return 1;
  }
  std::printf("%zu %ux%u %lld %zu\n", file.catalogue().media.size(), source.format().width,
              source.format().height, static_cast<long long>(source.frameCount()), picture.size());
  return 0;
}
