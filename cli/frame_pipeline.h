// FramePipeline: frames first..last of one media, handed out in order, decoded
// by up to N threads at once.
//
// Each worker thread opens the file for itself (its own MediaFile: its own
// toolkit session, file handle and frame source), so workers share nothing
// but the queue below; they take the next frame number in turn and decode it,
// and the caller receives the pictures strictly in order.  At most N pictures
// are decoded ahead of the one the caller is waiting for, so memory stays
// bounded by N frames whatever the speed of the output.  With one thread the
// pipeline reads the caller's own media directly, with no threads at all.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "served_media.h"

namespace omfsrc::cli {

class FramePipeline {
 public:
  // Turns a served picture into what the caller writes, in place (scratch is
  // the thread's own spare buffer).  Runs on the thread that decoded it.
  using Convert = std::function<void(std::vector<uint8_t>& picture, std::vector<uint8_t>& scratch)>;

  explicit FramePipeline(Convert convert = {}) : convert_(std::move(convert)) {}

  // Threads worth starting for `media`: its codec must decode any frame on
  // its own, so MPEG-2 keeps one thread.
  static int usefulThreads(const ServedMedia& media, int asked);

  // `media` is the caller's opened media (used as is with one thread);
  // `request` opens the workers' own copies.  False with the message when a
  // worker's file cannot be opened.
  bool start(ServedMedia& media, const CommandRequest& request, int threads, int first, int last,
             std::string& error);
  ~FramePipeline();

  // The next frame, in order.  False with the message when its decode
  // failed; the frames before it have all been handed out.
  bool next(std::vector<uint8_t>& picture, std::string& error);

 private:
  struct Result {
    bool ok = false;
    std::vector<uint8_t> picture;
    std::string error;
  };
  void work(ServedMedia& media);
  void stop();

  Convert convert_;
  std::vector<uint8_t> singleScratch_;
  ServedMedia* single_ = nullptr;  // one thread: the caller's media
  std::vector<std::unique_ptr<ServedMedia>> workerMedia_;
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int window_ = 1;      // frames decoded ahead of the caller, at most
  int nextClaim_ = 0;   // the next frame a worker takes
  int nextOut_ = 0;     // the next frame handed to the caller
  int last_ = -1;
  bool stopping_ = false;
  std::map<int, Result> done_;
};

}  // namespace omfsrc::cli
