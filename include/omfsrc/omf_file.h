// An OMF Interchange file (revision 1, IMA or 2), opened read-only: the list
// of its media, the media served by default, and frame readers.  Media kept
// in other files are looked for along their locators, beside this file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "omfsrc/frame_reader.h"
#include "omfsrc/media_info.h"

namespace omfsrc::api {

class OmfFile {
 public:
  // Opens `path`.  Null with the reason, in words for people, in `why`.
  static std::unique_ptr<OmfFile> open(const std::string& path, std::string& why);
  ~OmfFile();
  OmfFile(const OmfFile&) = delete;
  OmfFile& operator=(const OmfFile&) = delete;

  int revision() const;  // 1 or 2 (IMA files count as 1)
  const std::vector<MediaInfo>& media() const;
  // The picture media served when none is named (0: none can be).
  int defaultMedia() const;

  // A reader of picture media `index` (0: the default one).  Null with the
  // reason in `why`.
  std::unique_ptr<FrameReader> openFrames(int index, std::string& why);

  struct Impl;

 private:
  explicit OmfFile(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace omfsrc::api
