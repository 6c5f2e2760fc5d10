#pragma once
// Whether bytes are a whole, decodable JPEG picture: the server reads every
// coded block of it with libjpeg through a reader of its own (the app's codec
// is never linked here), so a photo the app failed to encode is refused. So
// is, before any of it is decoded, a picture of more than 50 million pixels
// or a side over 16384, one whose decoding would hold more than 150 MB, one
// in more than 40 scans, one arithmetic-coded, one with a segment too short to
// hold its own length, or one whose decoding is estimated past 2 s; and one
// whose decoding takes more CPU time than its estimate allows (kDecodeCpuPerCost).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"

namespace sim::jpeg {

// A picture in more scans than this is refused unread. A progressive colour
// photo from a common encoder has ten, libjpeg writes 18 for a picture of
// four components: 40 leaves room for any encoder's own choice, where a scan
// costs the decoder a pass over every block it covers however few bytes it
// takes (a 2 MB picture can carry thousands of them).
inline constexpr int kMaxScans = 40;

// The CPU time a decode may take before it is ended, refused: the estimate
// is a fit, and this bounds what a picture it misjudges can cost, in step with
// what it was priced at. A large progressive photo takes up to 1.6 times its
// estimate on a quiet machine, and the same decode's thread CPU time grows up
// to 1.85 times beside busy neighbours (they share its caches and cores), so
// the limit is kDecodeCpuPerCost times the estimate (6 s at most, the
// estimate's ceiling being 2 s), and never under kMinDecodeCpu: a picture
// estimated at milliseconds is not ended by a cold cache, and one whose work
// is far past its price still is.
inline constexpr std::chrono::nanoseconds kMinDecodeCpu = std::chrono::seconds(2);
inline constexpr uint64_t kDecodeCpuPerCost = 3;

// Where a decode reads its CPU time (threadCpuTime: the calling thread's).
using CpuClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds threadCpuTime();

// Decodes the bytes; a decode under way ends, refused, once `stop` is set or
// once it has taken, on `cpuClock`, kDecodeCpuPerCost times decodeCost(bytes)
// or kMinDecodeCpu, whichever is more.
bool isDecodableJpeg(std::string_view bytes, const std::atomic<bool>& stop, const CpuClock& cpuClock = threadCpuTime);
bool isDecodableJpeg(std::string_view bytes);

// What decoding the bytes would cost: an estimate in nanoseconds of this
// machine's decoding, from the header, the scan markers and the length alone
// (see jpeg_check.cpp for what it counts). 0 for bytes refused unread.
uint64_t decodeCost(std::string_view bytes);

// Where uploaded pictures decode. A request whose pictures are cheap to decode
// (a signature, small photos) has them decoded at once on its own thread and
// is never refused for load. Costly ones wait for a few threads of the pool's
// own, bounded by what they cost, each client to its share and to a few
// requests; past that the request is told Busy at once. Nobody waits for the
// pool: the verdict goes to a completion, so a request thread that hands its
// pictures over is free again. A stop ends the decodes under way.
class DecodePool {
 public:
  enum class Verdict { Decodable, Refused, Busy };

  // Decodes a picture; may end early, refused, once `stop` is set.
  using Decoder = std::function<bool(std::string_view picture, const std::atomic<bool>& stop)>;
  using Cost = std::function<uint64_t(std::string_view picture)>;
  using Done = std::function<void(Verdict)>;

  struct Limits {
    size_t threads = 2;
    // A request's pictures that cost this much at most together decode at once.
    uint64_t cheap = 0;
    // What the costly pictures queued and under way may cost together. One
    // client whose pictures are already in may hold its share of it: the
    // budget over the clients in, plus one (room is kept for a newcomer). A
    // client with none in may always bring one request, if the budget has room
    // for it or the pool is idle (so any picture that may be decoded at all is).
    uint64_t budget = 0;
    // The requests one client may have queued and under way: each holds its
    // connection until answered, and a client's requests past a few would
    // only wait for the ones before them.
    size_t requestsPerClient = 8;
  };

  explicit DecodePool(Limits limits, Decoder decode = defaultDecoder(), Cost cost = decodeCost);
  ~DecodePool();  // stops
  static Decoder defaultDecoder();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // Calls `done` once with the verdict (Decodable when every picture is): on
  // the caller's thread before returning when the pictures are cheap or the
  // pool has no room for them (Busy), else later on one of the pool's threads.
  // The pictures' bytes must stay until then. `client` names whose share the
  // pictures count against.
  void check(const std::string& client, std::vector<std::string_view> pictures, Done done) EXCLUDES(mutex_);
  // Ends the decodes under way (told Busy: nothing was decided of them) and
  // tells those still queued Busy; a check from now on is told Busy at once
  // (cheap pictures are still tried at once, but a decoder that heeds the stop
  // gives up on them: Busy too). Returns once the pool's threads are done.
  void stop() EXCLUDES(mutex_);

 private:
  struct Job {
    std::string client;
    std::vector<std::string_view> pictures;
    uint64_t cost = 0;
    Done done;
  };
  bool admits(const std::string& client, uint64_t cost) const REQUIRES(mutex_);
  std::unique_ptr<Job> nextJob() REQUIRES(mutex_);
  // Busy when a stop ended a decode.
  Verdict verdictOf(const std::vector<std::string_view>& pictures) const;
  void run() EXCLUDES(mutex_);

  const Limits limits_;
  const Decoder decode_;
  const Cost cost_;
  std::shared_ptr<platform::Clock> clock_;  // the clock at the pool's start
  platform::Mutex mutex_;
  std::deque<std::unique_ptr<Job>> queue_ GUARDED_BY(mutex_);
  uint64_t held_ GUARDED_BY(mutex_) = 0;  // cost queued and under way
  struct Share {
    uint64_t cost = 0;       // queued and under way
    size_t jobs = 0;         // queued and under way
    size_t running = 0;      // jobs under way
    uint64_t lastStart = 0;  // when its last job started (starts counted), 0: none yet
  };
  std::map<std::string, Share> clients_ GUARDED_BY(mutex_);  // those with pictures in
  uint64_t starts_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> halt_{false};  // read by the decodes under way
  std::vector<std::thread> threads_;
};

}  // namespace sim::jpeg
