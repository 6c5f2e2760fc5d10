#include "sim/paymentserver/jpeg_check.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace sim::jpeg {
namespace {

constexpr unsigned kMaxSide = 16384;
// A progressive picture is held whole while it decodes (two bytes a sample):
// 50 million pixels (a 8192 x 6144 photo) take some 150 MB, where 16384 x 16384
// took 540 MB.
constexpr uint64_t kMaxPixels = 50'000'000;
// What one decode may hold: the 150 MB such a photo takes with its colour
// sampled at half size. Counted by samples of every component, not by
// pixels: four full-size components of 50 million pixels took 400 MB.
constexpr uint64_t kMaxDecodeBytes = 150ull * 1024 * 1024;

struct Failure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }
void quiet(j_common_ptr) {}
// A warning (a truncated file, a corrupt segment) refuses the picture too.
void strict(j_common_ptr info, int level) {
  if (level < 0) fail(info);
}

// Everything the jump may cross lives here, outside the frame that calls setjmp.
struct Job {
  jpeg_decompress_struct info{};
  Failure failure{};
  std::vector<JSAMPLE> row;
  bool created = false;
};

bool decodeAll(Job* job, std::string_view bytes) {
  if (setjmp(job->failure.jump)) return false;
  jpeg_create_decompress(&job->info);
  job->created = true;
  jpeg_mem_src(&job->info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // libjpeg's own bound on what it allocates, for whatever the count below misses.
  job->info.mem->max_memory_to_use = static_cast<long>(kMaxDecodeBytes);
  if (jpeg_read_header(&job->info, TRUE) != JPEG_HEADER_OK) return false;
  if (job->info.image_width == 0 || job->info.image_height == 0 || job->info.image_width > kMaxSide ||
      job->info.image_height > kMaxSide ||
      static_cast<uint64_t>(job->info.image_width) * job->info.image_height > kMaxPixels)
    return false;
  // A picture in more than one scan keeps every coefficient of every component
  // until the last scan: 64 of two bytes a block. Refused before any is held.
  if (jpeg_has_multiple_scans(&job->info)) {
    uint64_t bytes = 0;
    for (int i = 0; i < job->info.num_components; ++i) {
      const auto& component = job->info.comp_info[i];
      bytes += static_cast<uint64_t>(component.width_in_blocks) * component.height_in_blocks * DCTSIZE2 *
               sizeof(JCOEF);
    }
    if (bytes > kMaxDecodeBytes) return false;
  }
  jpeg_start_decompress(&job->info);
  job->row.resize(static_cast<size_t>(job->info.output_width) * job->info.output_components);
  while (job->info.output_scanline < job->info.output_height) {
    JSAMPROW rows[1] = {job->row.data()};
    jpeg_read_scanlines(&job->info, rows, 1);
  }
  jpeg_finish_decompress(&job->info);
  return true;
}

}  // namespace

bool isDecodableJpeg(std::string_view bytes) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return false;
  auto job = std::make_unique<Job>();
  job->info.err = jpeg_std_error(&job->failure.base);
  job->failure.base.error_exit = fail;
  job->failure.base.output_message = quiet;
  job->failure.base.emit_message = strict;
  const bool ok = decodeAll(job.get(), bytes);
  if (job->created) jpeg_destroy_decompress(&job->info);
  return ok;
}

}  // namespace sim::jpeg

namespace sim::jpeg {

struct DecodePool::Job {
  std::vector<std::string_view> pictures;
  bool done = false;  // guarded by the pool's mutex
  bool decodable = false;
};

DecodePool::DecodePool(size_t threads, size_t queued, Decoder decode)
    : queued_(queued), decode_(std::move(decode)), clock_(platform::Clock::currentShared()) {
  for (size_t i = 0; i < threads; ++i) {
    clock_->threadStarting();
    threads_.emplace_back([this] {
      clock_->threadStarted();
      run();
    });
  }
}

DecodePool::~DecodePool() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  for (auto& thread : threads_) thread.join();
}

DecodePool::Verdict DecodePool::check(const std::vector<std::string_view>& pictures) {
  auto job = std::make_shared<Job>();
  job->pictures = pictures;
  platform::MutexLock lock(mutex_);
  if (jobs_.size() >= queued_ || stopping_) return Verdict::Busy;
  jobs_.push_back(job);
  mutex_.await([&] {
    mutex_.assertHeld();  // the wait runs this with the lock held
    return job->done;
  });
  return job->decodable ? Verdict::Decodable : Verdict::Refused;
}

void DecodePool::run() {
  platform::MutexLock lock(mutex_);
  for (;;) {
    mutex_.await([&] {
      mutex_.assertHeld();  // the wait runs this with the lock held
      return stopping_ || !jobs_.empty();
    });
    if (jobs_.empty()) return;  // stopping, with nothing left to decode
    const auto job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    bool decodable = true;
    for (const auto picture : job->pictures) {
      if (!(decodable = decode_(picture))) break;
    }
    lock.lock();
    job->decodable = decodable;
    job->done = true;
  }
}

}  // namespace sim::jpeg
