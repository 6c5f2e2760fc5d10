#include "sim/paymentserver/jpeg_check.h"

#include <algorithm>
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

bool startsAsJpeg(std::string_view bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// Reads the header and refuses a picture too large to decode; then `rest`,
// whose libjpeg failures land here too (nothing it holds may need its
// destructor: the jump skips it).
template <typename Rest>
bool withHeader(Job* job, std::string_view bytes, Rest rest) {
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
  return rest(job);
}

// Samples of every component at its coded size: what one pass over the picture touches.
uint64_t codedSamples(const jpeg_decompress_struct& info) {
  uint64_t samples = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const auto& component = info.comp_info[i];
    samples += static_cast<uint64_t>(component.width_in_blocks) * component.height_in_blocks * DCTSIZE2;
  }
  return samples;
}

// A picture in more than one scan keeps every coefficient of every component
// until the last scan: two bytes a sample. Refused before any is held.
bool holdsTooMuch(jpeg_decompress_struct& info) {
  return jpeg_has_multiple_scans(&info) && codedSamples(info) * sizeof(JCOEF) > kMaxDecodeBytes;
}

bool decodeAll(Job* job) {
  if (holdsTooMuch(job->info)) return false;
  jpeg_start_decompress(&job->info);
  job->row.resize(static_cast<size_t>(job->info.output_width) * job->info.output_components);
  while (job->info.output_scanline < job->info.output_height) {
    JSAMPROW rows[1] = {job->row.data()};
    jpeg_read_scanlines(&job->info, rows, 1);
  }
  jpeg_finish_decompress(&job->info);
  return true;
}

// Runs `rest` on a decompressor over the bytes whose warnings are failures.
template <typename Rest>
bool read(std::string_view bytes, Rest rest) {
  auto job = std::make_unique<Job>();
  job->info.err = jpeg_std_error(&job->failure.base);
  job->failure.base.error_exit = fail;
  job->failure.base.output_message = quiet;
  job->failure.base.emit_message = strict;
  const bool ok = withHeader(job.get(), bytes, rest);
  if (job->created) jpeg_destroy_decompress(&job->info);
  return ok;
}

// Scans begin with the marker FF DA, which the coded data between them cannot
// hold (a coded FF is followed by 00), so counting it counts the passes.
uint64_t scanCount(std::string_view bytes) {
  uint64_t scans = 0;
  for (size_t at = bytes.find("\xFF\xDA"); at != std::string_view::npos; at = bytes.find("\xFF\xDA", at + 2)) ++scans;
  return scans;
}

}  // namespace

bool isDecodableJpeg(std::string_view bytes) { return startsAsJpeg(bytes) && read(bytes, decodeAll); }

uint64_t decodeCost(std::string_view bytes) {
  uint64_t samples = 0;
  // A picture refused unread costs nothing to decode.
  if (!startsAsJpeg(bytes) || !read(bytes, [&samples](Job* job) {
        samples = holdsTooMuch(job->info) ? 0 : codedSamples(job->info);
        return true;
      }))
    return 0;
  return samples * std::max<uint64_t>(1, scanCount(bytes));
}

}  // namespace sim::jpeg

namespace sim::jpeg {

DecodePool::DecodePool(Limits limits, Decoder decode, Cost cost)
    : limits_(limits), decode_(std::move(decode)), cost_(std::move(cost)), clock_(platform::Clock::currentShared()) {
  for (size_t i = 0; i < limits_.threads; ++i) {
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
  std::deque<std::unique_ptr<Job>> left;
  {
    platform::MutexLock lock(mutex_);
    left.swap(queue_);
  }
  for (const auto& job : left) job->done(Verdict::Busy);
}

bool DecodePool::decodable(const std::vector<std::string_view>& pictures) const {
  for (const auto picture : pictures) {
    if (!decode_(picture)) return false;
  }
  return true;
}

bool DecodePool::admits(const std::string& client, uint64_t cost) const {
  if (stopping_) return false;
  const auto it = clients_.find(client);
  if (it == clients_.end()) return held_ == 0 || held_ + cost <= limits_.budget;
  const uint64_t share = limits_.budget / (clients_.size() + 1);
  return held_ + cost <= limits_.budget && it->second.cost + cost <= share;
}

void DecodePool::check(const std::string& client, std::vector<std::string_view> pictures, Done done) {
  uint64_t cost = 0;
  for (const auto picture : pictures) cost += cost_(picture);
  if (cost <= limits_.cheap) return done(decodable(pictures) ? Verdict::Decodable : Verdict::Refused);
  {
    platform::MutexLock lock(mutex_);
    if (admits(client, cost)) {
      held_ += cost;
      clients_[client].cost += cost;
      queue_.push_back(std::make_unique<Job>(Job{client, std::move(pictures), cost, std::move(done)}));
      return;
    }
  }
  done(Verdict::Busy);
}

// The first queued job of the client with the fewest under way, of those the
// one served longest ago, so one client's queue does not keep the threads
// from the others'.
std::unique_ptr<DecodePool::Job> DecodePool::nextJob() {
  auto before = [this](const Share& a, const Share& b) {
    return a.running != b.running ? a.running < b.running : a.lastStart < b.lastStart;
  };
  auto next = queue_.begin();
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (before(clients_[(*it)->client], clients_[(*next)->client])) next = it;
  }
  auto job = std::move(*next);
  queue_.erase(next);
  auto& share = clients_[job->client];
  ++share.running;
  share.lastStart = ++starts_;
  return job;
}

void DecodePool::run() {
  platform::MutexLock lock(mutex_);
  for (;;) {
    mutex_.await([&]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    if (stopping_) return;  // what is queued is told Busy
    const auto job = nextJob();
    lock.unlock();
    const Verdict verdict = decodable(job->pictures) ? Verdict::Decodable : Verdict::Refused;
    lock.lock();
    held_ -= job->cost;
    auto& share = clients_[job->client];
    share.cost -= job->cost;
    --share.running;
    if (share.cost == 0) clients_.erase(job->client);
    lock.unlock();
    job->done(verdict);
    lock.lock();
  }
}

}  // namespace sim::jpeg
