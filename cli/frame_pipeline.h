// FramePipeline: frames first..last of one served media, handed out in order,
// decoded by up to N threads at once (the library's FramePipeline).
//
// Each worker thread opens the file for itself (its own ServedMedia: its own
// toolkit session, file handle and frame source), and converts what it
// decoded, so the caller only writes.  With one thread the pipeline reads the
// caller's own media directly, with no threads at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/frame_pipeline.h"
#include "served_media.h"

namespace omfsrc::cli {

class FramePipeline {
 public:
  // Turns a served picture into what the caller writes, in place (scratch is
  // the thread's own spare buffer).  Runs on the thread that decoded it.
  using Convert = std::function<void(std::vector<uint8_t>& picture, std::vector<uint8_t>& scratch)>;

  explicit FramePipeline(Convert convert = {}) : convert_(std::move(convert)) {}

  // Threads worth starting for `media` (see usefulDecodeThreads).
  static int usefulThreads(const ServedMedia& media, int asked);

  // `media` is the caller's opened media (used as is with one thread);
  // `request` opens the workers' own copies.  False with the message when a
  // worker's file cannot be opened.
  bool start(ServedMedia& media, const CommandRequest& request, int threads, int first, int last,
             std::string& error);

  // The next frame, in order.  False with the message when its decode
  // failed; the frames before it have all been handed out.
  bool next(std::vector<uint8_t>& picture, std::string& error) { return pipeline_.next(picture, error); }

 private:
  // A served media read and converted by one thread.
  class Reader final : public FrameReader {
   public:
    Reader(ServedMedia& media, const Convert& convert) : media_(media), convert_(convert) {}
    bool read(int64_t n, std::vector<uint8_t>& picture, std::string& error) override;

   private:
    ServedMedia& media_;
    const Convert& convert_;
    std::vector<uint8_t> scratch_;
  };

  Convert convert_;
  std::vector<std::unique_ptr<ServedMedia>> workerMedia_;
  std::vector<std::unique_ptr<Reader>> readers_;
  omfsrc::FramePipeline pipeline_;  // declared last: its threads stop before the readers go
};

}  // namespace omfsrc::cli
