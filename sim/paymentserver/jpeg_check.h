#pragma once
// Whether bytes are a whole, decodable JPEG picture: the server reads every
// line of it with libjpeg through a reader of its own (the app's codec is
// never linked here), so a photo the app failed to encode is refused. So is a
// picture of more than 50 million pixels or a side over 16384, or one whose
// decoding would hold more than 150 MB, before any of it is decoded.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"

namespace sim::jpeg {

bool isDecodableJpeg(std::string_view bytes);

// Pictures decode on threads of their own, a few at a time, so that requests
// without pictures never wait behind them on the server's request workers: a
// request's pictures wait in a short queue, and when that is full the request
// is told at once. The caller blocks until its pictures are decoded, so at
// most `threads + queued` request workers wait here.
class DecodePool {
 public:
  enum class Verdict { Decodable, Refused, Busy };

  using Decoder = std::function<bool(std::string_view picture)>;
  DecodePool(size_t threads, size_t queued, Decoder decode = isDecodableJpeg);
  ~DecodePool();  // finishes the decodes under way and those queued
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // Decodable when every picture is; Busy (nothing decoded) when the queue is full.
  Verdict check(const std::vector<std::string_view>& pictures) EXCLUDES(mutex_);

 private:
  struct Job;
  void run() EXCLUDES(mutex_);

  const size_t queued_;
  const Decoder decode_;
  std::shared_ptr<platform::Clock> clock_;  // the clock at the pool's start: its threads' births
  platform::Mutex mutex_;
  std::deque<std::shared_ptr<Job>> jobs_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace sim::jpeg
