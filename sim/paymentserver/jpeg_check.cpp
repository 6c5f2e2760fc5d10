#include "sim/paymentserver/jpeg_check.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// What the decode costs, in nanoseconds of the 8-core build machine (thread
// CPU time, libjpeg-turbo 2.1, Huffman-coded pictures, the only ones taken,
// baseline and progressive, smooth and noisy, 1 to 4 components, 1 to 401
// scans): each byte of the picture (the Huffman decoding), 8 ns in one scan,
// 33 ns in several (refining a coefficient bit by bit costs more); each scan
// a tenth of a nanosecond for every sample of the components it covers (a
// pass over their blocks, whatever the bytes); every sample 0.3 ns once (the
// output, at an eighth of the size); and a picture in several scans 5 ns for
// each byte of the coefficients it holds (fresh pages: 5 ms a megabyte here).
// The time measured came to 0.02 to 1.6 times the estimate: never much more,
// so what is judged cheap is, and far less for a small progressive picture,
// whose coefficients fit in memory the process already has.
constexpr double kNsPerByte = 8;
constexpr double kNsPerByteInScans = 33;
constexpr double kNsPerScanSample = 0.1;
constexpr double kNsPerSample = 0.3;
constexpr double kNsPerHeldByte = 5;
// No picture may cost more, so a decode's time is bounded even when the pool
// is idle. The costliest made to be slow, one component of 7071 x 7071 or
// three of 5000 x 5000 in 40 scans, estimated 0.7 and 0.9 s, decode in 0.55
// to 0.9 s; a 48-megapixel progressive photo of 29 MB is estimated at 1.7 s
// and decodes in 1.6 to 2 s. A real photo passes: libjpeg's own progressive
// photos of 48 to 50 megapixels at quality 92 to 95, estimated at 1 to 1.4 s,
// took 0.7 to 2 times that beside busy loops, within the decode's CPU limit
// (kDecodeCpuPerCost times the estimate); a decode the estimate misjudged
// still ends there, after 6 s of CPU time at most.
constexpr uint64_t kMaxCost = 2'000'000'000;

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

// Called by libjpeg as the decode goes (every row of blocks of every scan):
// a stop ends it, so does a scan past kMaxScans (a guard behind the count made
// before the decode began, should that count have stopped early), and so does
// the decode's CPU time running past its limit (behind the estimate).
struct Progress {
  jpeg_progress_mgr base;
  const std::atomic<bool>* stop = nullptr;
  const CpuClock* cpuClock = nullptr;
  std::chrono::nanoseconds cpuDeadline{};  // on cpuClock
};
void checkProgress(j_common_ptr common) {
  auto* progress = reinterpret_cast<Progress*>(common->progress);
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (progress->stop->load(std::memory_order_relaxed) || info->input_scan_number > kMaxScans ||
      (*progress->cpuClock)() > progress->cpuDeadline)
    fail(common);
}

// Everything the jump may cross lives here, outside the frame that calls setjmp.
struct Job {
  jpeg_decompress_struct info{};
  Failure failure{};
  Progress progress{};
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

uint64_t componentSamples(const jpeg_component_info& component) {
  return static_cast<uint64_t>(component.width_in_blocks) * component.height_in_blocks * DCTSIZE2;
}

// Samples of every component at its coded size: what one pass over the picture touches.
uint64_t codedSamples(const jpeg_decompress_struct& info) {
  uint64_t samples = 0;
  for (int i = 0; i < info.num_components; ++i) samples += componentSamples(info.comp_info[i]);
  return samples;
}

// A picture in more than one scan keeps every coefficient of every component
// until the last scan: two bytes a sample. Refused before any is held.
bool holdsTooMuch(jpeg_decompress_struct& info) {
  return jpeg_has_multiple_scans(&info) && codedSamples(info) * sizeof(JCOEF) > kMaxDecodeBytes;
}

uint16_t u16At(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

// The scans of a picture, found by walking its segments as libjpeg does (a
// scan marker inside another segment, a thumbnail's, is no scan of it), and
// the samples of the components each covers, all scans together. Stops
// counting past kMaxScans.
struct Scans {
  int count = 0;
  uint64_t samples = 0;
  // A segment whose length is under 2, too short to hold the length itself:
  // libjpeg skips the length's two bytes alone and decodes on from there,
  // every scan behind it too. No encoder writes one: the picture is refused
  // unread rather than counted some other way than libjpeg reads it.
  bool shortSegment = false;
};
Scans scansOf(std::string_view bytes, const jpeg_decompress_struct& info) {
  Scans scans;
  size_t at = 2;  // past the start marker
  while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill before a marker
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0xD9) break;                                     // the end
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // markers without a segment
    const size_t length = u16At(bytes, at);
    if (length < 2) {
      scans.shortSegment = true;
      break;
    }
    if (at + length > bytes.size()) break;
    if (marker == 0xDA) {
      if (++scans.count > kMaxScans) break;
      // The component count and each id are read inside the segment alone.
      const size_t components = length >= 3 ? static_cast<unsigned char>(bytes[at + 2]) : 0;
      for (size_t i = 0; i < components && 3 + 2 * i < length; ++i) {
        const int id = static_cast<unsigned char>(bytes[at + 3 + 2 * i]);
        for (int c = 0; c < info.num_components; ++c) {
          if (info.comp_info[c].component_id == id) scans.samples += componentSamples(info.comp_info[c]);
        }
      }
    }
    at += length;
    if (marker != 0xDA) continue;
    // The coded data runs to the next marker: an FF that is neither a stuffed
    // zero nor a restart marker (nor fill before a marker).
    for (;;) {
      const void* found = std::memchr(bytes.data() + at, 0xFF, bytes.size() - at);
      if (!found) return scans;
      at = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
      if (at + 1 >= bytes.size()) return scans;
      const auto next = static_cast<unsigned char>(bytes[at + 1]);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at += 2;
      } else if (next == 0xFF) {
        ++at;
      } else {
        break;
      }
    }
  }
  return scans;
}

// The estimate (see kNsPerByte), or 0 for a picture refused unread:
// arithmetic-coded, too much to hold, too many scans, a segment too short,
// or past kMaxCost.
uint64_t estimate(jpeg_decompress_struct& info, std::string_view bytes) {
  // Arithmetic-coded pictures decode several times slower than the estimate,
  // fitted to Huffman coding, says: 300 bytes in 11 scans, estimated 0.57 s,
  // kept a thread for a second or more. Phone cameras and common encoders
  // write Huffman-coded pictures, so such a picture gets the answer any
  // picture that fails to decode gets.
  if (info.arith_code) return 0;
  if (holdsTooMuch(info)) return 0;
  const Scans scans = scansOf(bytes, info);
  if (scans.shortSegment || scans.count > kMaxScans) return 0;
  const bool inScans = jpeg_has_multiple_scans(&info);
  const double samples = static_cast<double>(codedSamples(info));
  const double ns = static_cast<double>(bytes.size()) * (inScans ? kNsPerByteInScans : kNsPerByte) +
                    static_cast<double>(scans.samples) * kNsPerScanSample + samples * kNsPerSample +
                    (inScans ? samples * sizeof(JCOEF) * kNsPerHeldByte : 0);
  const auto cost = static_cast<uint64_t>(ns) + 1;
  return cost > kMaxCost ? 0 : cost;
}

// What CPU time a decode estimated at `cost` may take (see kMinDecodeCpu).
std::chrono::nanoseconds decodeCpuLimit(uint64_t cost) {
  return std::max<std::chrono::nanoseconds>(kMinDecodeCpu, std::chrono::nanoseconds(cost * kDecodeCpuPerCost));
}

// Every coded block is read and checked; what is made of them is not looked
// at, so it is made at an eighth of the size (from each block's first
// coefficient), plainly: the entropy decoding is the same, the work after it
// a fraction.
bool decodeAll(Job* job, std::string_view bytes, const std::atomic<bool>& stop, const CpuClock& cpuClock,
               std::chrono::nanoseconds cpuStart) {
  const uint64_t cost = estimate(job->info, bytes);
  if (cost == 0) return false;
  job->progress.base.progress_monitor = checkProgress;
  job->progress.stop = &stop;
  job->progress.cpuClock = &cpuClock;
  job->progress.cpuDeadline = cpuStart + decodeCpuLimit(cost);
  job->info.progress = &job->progress.base;
  job->info.scale_num = 1;
  job->info.scale_denom = 8;
  job->info.do_block_smoothing = FALSE;
  job->info.do_fancy_upsampling = FALSE;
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

}  // namespace

// The CPU time the calling thread has taken: what a decode costs the machine,
// however many other threads share it.
std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool isDecodableJpeg(std::string_view bytes, const std::atomic<bool>& stop, const CpuClock& cpuClock) {
  const auto cpuStart = cpuClock();  // reading the header and counting the scans count too
  return startsAsJpeg(bytes) && read(bytes, [bytes, &stop, &cpuClock, cpuStart](Job* job) {
           return decodeAll(job, bytes, stop, cpuClock, cpuStart);
         });
}

bool isDecodableJpeg(std::string_view bytes) {
  static const std::atomic<bool> never{false};
  return isDecodableJpeg(bytes, never);
}

uint64_t decodeCost(std::string_view bytes) {
  uint64_t cost = 0;
  if (!startsAsJpeg(bytes) || !read(bytes, [&cost, bytes](Job* job) {
        cost = estimate(job->info, bytes);
        return true;
      }))
    return 0;
  return cost;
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

DecodePool::~DecodePool() { stop(); }

DecodePool::Decoder DecodePool::defaultDecoder() {
  return [](std::string_view picture, const std::atomic<bool>& stop) { return isDecodableJpeg(picture, stop); };
}

void DecodePool::stop() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  halt_ = true;
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  std::deque<std::unique_ptr<Job>> left;
  {
    platform::MutexLock lock(mutex_);
    left.swap(queue_);
  }
  for (const auto& job : left) job->done(Verdict::Busy);
}

DecodePool::Verdict DecodePool::verdictOf(const std::vector<std::string_view>& pictures) const {
  for (const auto picture : pictures) {
    if (!decode_(picture, halt_)) return halt_ ? Verdict::Busy : Verdict::Refused;
  }
  return Verdict::Decodable;
}

bool DecodePool::admits(const std::string& client, uint64_t cost) const {
  if (stopping_) return false;
  const auto it = clients_.find(client);
  if (it == clients_.end()) return held_ == 0 || held_ + cost <= limits_.budget;
  const uint64_t share = limits_.budget / (clients_.size() + 1);
  return held_ + cost <= limits_.budget && it->second.cost + cost <= share &&
         it->second.jobs < limits_.requestsPerClient;
}

void DecodePool::check(const std::string& client, std::vector<std::string_view> pictures, Done done) {
  uint64_t cost = 0;
  for (const auto picture : pictures) cost += cost_(picture);
  if (cost <= limits_.cheap) return done(verdictOf(pictures));
  {
    platform::MutexLock lock(mutex_);
    if (admits(client, cost)) {
      held_ += cost;
      auto& share = clients_[client];
      share.cost += cost;
      ++share.jobs;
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
  auto before = [](const Share& a, const Share& b) {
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
    const Verdict verdict = verdictOf(job->pictures);
    lock.lock();
    held_ -= job->cost;
    auto& share = clients_[job->client];
    share.cost -= job->cost;
    --share.jobs;
    --share.running;
    if (share.jobs == 0) clients_.erase(job->client);
    lock.unlock();
    job->done(verdict);
    lock.lock();
  }
}

}  // namespace sim::jpeg
