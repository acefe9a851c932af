#include "frame_pipeline.h"

#include <algorithm>
#include <utility>

namespace omfsrc::cli {

int FramePipeline::usefulThreads(const ServedMedia& media, int asked) {
  const int threads = std::max(asked, 1);
  // MPEG-2 frames depend on their neighbours: a worker handed every Nth
  // frame would decode each one's GOP from its start, so MPEG-2 keeps one
  // thread, which continues from one frame to the next.
  if (media.codecKind() == CodecMpeg2) return 1;
  return threads;
}

bool FramePipeline::start(ServedMedia& media, const CommandRequest& request, int threads,
                          int first, int last, std::string& error) {
  nextClaim_ = nextOut_ = first;
  last_ = last;
  threads = std::clamp(threads, 1, std::max(1, last - first + 1));
  if (threads == 1) {
    single_ = &media;
    return true;
  }
  // The workers open their own copies of the media the caller chose: the
  // same file and the same request, so the same selection (fallback and
  // relocation included), without the report (the caller's open wrote it).
  CommandRequest own = request;
  own.report = false;
  for (int k = 0; k < threads; ++k) {
    auto m = std::make_unique<ServedMedia>();
    if (!m->open(own, error)) return false;
    workerMedia_.push_back(std::move(m));
  }
  window_ = threads;
  for (auto& m : workerMedia_) workers_.emplace_back([this, p = m.get()] { work(*p); });
  return true;
}

FramePipeline::~FramePipeline() { stop(); }

void FramePipeline::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void FramePipeline::work(ServedMedia& media) {
  std::vector<uint8_t> scratch;
  for (;;) {
    int n;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || nextClaim_ > last_ || nextClaim_ < nextOut_ + window_;
      });
      if (stopping_ || nextClaim_ > last_) return;
      n = nextClaim_++;
    }
    Result r;
    r.ok = media.readFrame(n, r.picture, r.error);
    if (r.ok && convert_) convert_(r.picture, scratch);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_[n] = std::move(r);
    }
    changed_.notify_all();
  }
}

bool FramePipeline::next(std::vector<uint8_t>& picture, std::string& error) {
  if (single_ != nullptr) {
    if (nextOut_ > last_) {
      error = "no more frames";
      return false;
    }
    if (!single_->readFrame(nextOut_++, picture, error)) return false;
    if (convert_) convert_(picture, singleScratch_);
    return true;
  }
  Result r;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (nextOut_ > last_) {
      error = "no more frames";
      return false;
    }
    changed_.wait(lock, [&] { return done_.count(nextOut_) != 0; });
    auto it = done_.find(nextOut_);
    r = std::move(it->second);
    done_.erase(it);
    ++nextOut_;
  }
  // A slot is free again: a worker may take the next frame.
  changed_.notify_all();
  if (!r.ok) {
    error = std::move(r.error);
    return false;
  }
  picture = std::move(r.picture);
  return true;
}

}  // namespace omfsrc::cli
