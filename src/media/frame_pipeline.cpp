#include "media/frame_pipeline.h"

#include <algorithm>
#include <utility>

#include "omf/media_descriptor.h"

namespace omfsrc {

int usefulDecodeThreads(CodecKind codecKind, int asked) {
  // MPEG-2 frames depend on their neighbours: a thread handed every Nth frame
  // would decode each one's GOP from its start, so MPEG-2 keeps one thread,
  // which continues from one frame to the next.
  if (!codecFacts(codecKind).frameParallel) return 1;
  return std::max(asked, 1);
}

void FramePipeline::start(const std::vector<FrameReader*>& readers, int64_t first, int64_t last) {
  stop();
  stopping_ = false;
  done_.clear();
  spare_.clear();
  nextClaim_ = nextOut_ = first;
  last_ = last;
  single_ = readers.size() == 1 ? readers.front() : nullptr;
  if (readers.size() <= 1) return;
  window_ = static_cast<int64_t>(readers.size());
  for (FrameReader* reader : readers) threads_.emplace_back([this, reader] { work(*reader); });
}

FramePipeline::~FramePipeline() { stop(); }

void FramePipeline::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void FramePipeline::work(FrameReader& reader) {
  for (;;) {
    int64_t n;
    Result r;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || nextClaim_ > last_ || nextClaim_ < nextOut_ + window_;
      });
      if (stopping_ || nextClaim_ > last_) return;
      n = nextClaim_++;
      if (!spare_.empty()) {
        r.picture = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    r.ok = reader.read(n, r.picture, r.error);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_[n] = std::move(r);
    }
    changed_.notify_all();
  }
}

bool FramePipeline::next(std::vector<uint8_t>& picture, std::string& error) {
  if (nextOut_ > last_ || (single_ == nullptr && threads_.empty())) {
    error = "no more frames";
    return false;
  }
  if (single_ != nullptr) return single_->read(nextOut_++, picture, error);
  Result r;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_.count(nextOut_) != 0; });
    auto it = done_.find(nextOut_);
    r = std::move(it->second);
    done_.erase(it);
    ++nextOut_;
  }
  if (!r.ok) {
    changed_.notify_all();
    error = std::move(r.error);
    return false;
  }
  // The caller's previous picture goes back to the threads, so a steady run
  // allocates (and faults in) no new picture memory per frame.
  picture.swap(r.picture);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.picture.capacity() != 0 && spare_.size() < static_cast<size_t>(window_))
      spare_.push_back(std::move(r.picture));
  }
  // A slot is free again: a thread may take the next frame.
  changed_.notify_all();
  return true;
}

}  // namespace omfsrc
