// FramePipeline: frames first..last handed out strictly in order, decoded by
// up to N threads at once.  `omfsrc frames --threads` and the lossless
// `export` both stand on it.
//
// Each thread reads through a FrameReader of its own (its own MediaFile:
// toolkit session, file handle and frame source), so the threads share
// nothing but the queue below: they take the next frame number in turn and
// decode it, and the caller receives the pictures in order.  At most N
// pictures are decoded ahead of the one the caller waits for, so memory stays
// bounded by N frames whatever the speed of the output.  With one reader the
// pipeline reads on the caller's thread and starts no thread at all.
//
// A frame that fails is handed out as a failure in its turn, after every
// frame before it, with its reader's message: the caller stops at the same
// frame with the same text whatever the thread count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "omf/codec_table.h"

namespace omfsrc {

// One thread's own way to a frame.  Used by one thread at a time.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Frame n into `picture` (sized by the reader).  False with the message.
  virtual bool read(int64_t n, std::vector<uint8_t>& picture, std::string& error) = 0;
};

// Threads worth starting for a media of `codecKind` when `asked` are asked
// for (at least 1): its codec must decode any frame on its own, so MPEG-2
// keeps one thread.
int usefulDecodeThreads(CodecKind codecKind, int asked);

class FramePipeline {
 public:
  FramePipeline() = default;
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;
  ~FramePipeline();

  // Frames first..last (inclusive) through `readers`: one thread each when
  // there are several, the caller's thread when there is one.  The readers
  // are borrowed and must outlive the pipeline (or its stop()).
  void start(const std::vector<FrameReader*>& readers, int64_t first, int64_t last);

  // The next frame, in order.  False with the message when its read failed
  // (the frames before it have all been handed out) or none is left.
  bool next(std::vector<uint8_t>& picture, std::string& error);

  // Stops and joins the threads; frames not yet handed out are dropped.
  void stop();

 private:
  struct Result {
    bool ok = false;
    std::vector<uint8_t> picture;
    std::string error;
  };
  void work(FrameReader& reader);

  FrameReader* single_ = nullptr;  // one reader: read on the caller's thread
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t window_ = 1;     // frames decoded ahead of the caller, at most
  int64_t nextClaim_ = 0;  // the next frame a thread takes
  int64_t nextOut_ = 0;    // the next frame handed to the caller
  int64_t last_ = -1;
  bool stopping_ = false;
  std::map<int64_t, Result> done_;
  std::vector<std::vector<uint8_t>> spare_;  // pictures the caller gave back, for reuse
};

}  // namespace omfsrc
