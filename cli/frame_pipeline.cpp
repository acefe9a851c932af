#include "frame_pipeline.h"

#include <algorithm>
#include <utility>

namespace omfsrc::cli {

int FramePipeline::usefulThreads(const ServedMedia& media, int asked) {
  return usefulDecodeThreads(media.codecKind(), asked);
}

bool FramePipeline::Reader::read(int64_t n, std::vector<uint8_t>& picture, std::string& error) {
  if (!media_.readFrame(static_cast<int>(n), picture, error)) return false;
  if (convert_) convert_(picture, scratch_);
  return true;
}

bool FramePipeline::start(ServedMedia& media, const CommandRequest& request, int threads,
                          int first, int last, std::string& error) {
  threads = std::clamp(threads, 1, std::max(1, last - first + 1));
  if (threads == 1) {
    readers_.push_back(std::make_unique<Reader>(media, convert_));
  } else {
    // The workers open their own copies of the media the caller chose: the
    // same file and the same request, so the same selection (fallback and
    // relocation included), without the report (the caller's open wrote it).
    CommandRequest own = request;
    own.report = false;
    for (int k = 0; k < threads; ++k) {
      auto m = std::make_unique<ServedMedia>();
      if (!m->open(own, error)) return false;
      readers_.push_back(std::make_unique<Reader>(*m, convert_));
      workerMedia_.push_back(std::move(m));
    }
  }
  std::vector<FrameReader*> readers;
  for (auto& r : readers_) readers.push_back(r.get());
  pipeline_.start(readers, first, last);
  return true;
}

}  // namespace omfsrc::cli
