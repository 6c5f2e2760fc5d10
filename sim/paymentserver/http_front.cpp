#include "sim/paymentserver/http_front.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"

namespace sim::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

constexpr std::string_view kLogTag = "sandbox";
// How long a connection may show no progress (no byte of a request, a reply
// not taken) before it is the first to make room at the connection cap.
constexpr platform::Duration kProgressGrace = std::chrono::seconds(1);
// How long a body may stop coming before the budget takes its bytes back for
// another that waits.
constexpr platform::Duration kBodyStall = std::chrono::seconds(3);
// What a reply may have queued unsent in the kernel: with no more than this
// ahead of the client, each write that completes is what the client took, so a
// reader's progress shows while its reply is written.
constexpr int kUnsentReplyBytes = 64 * 1024;
// How long a stop waits for the requests a handler has to be answered and
// their replies written. A handler stopped with its owner answers at once;
// one still at work after that is given up, and its reply with it.
constexpr platform::Duration kAnswerWait = std::chrono::seconds(1);

// The reply to a request refused for load, or left unhandled as the front stops.
Outgoing serviceUnavailable() { return Outgoing{503, "text/plain; charset=UTF-8", "Service Unavailable\n"}; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string text(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

// Bytes a body may take to cross at the allowed pace, as time.
platform::Duration timeFor(uint64_t bytes, uint64_t bytesPerSecond) {
  return platform::fromSeconds(static_cast<double>(bytes) / static_cast<double>(std::max<uint64_t>(1, bytesPerSecond)));
}

// The connections' deadlines on the platform clock, kept by one thread: when
// one passes, its action runs (on that thread; it only hands the closing on).
// A test that swaps the clock while the server runs moves the deadlines over
// to the new clock, each as far off as it was.
class Deadlines {
 public:
  using Fire = std::function<void()>;

  void start() {
    platform::MutexLock lock(mutex_);
    clock_ = platform::Clock::currentShared();
    stopping_ = false;
    clock_->threadStarting();
    thread_ = std::thread([this, clock = clock_] {
      clock->threadStarted();
      run();
    });
  }
  void stop() {
    {
      platform::MutexLock lock(mutex_);
      if (!thread_.joinable()) return;
      stopping_ = true;  // the release wakes the thread
    }
    thread_.join();
    platform::MutexLock lock(mutex_);
    entries_.clear();
  }
  // (Re)sets the deadline of `id` to `due`, on the current clock. A time
  // rather than a span: a span would count from whenever this runs, and time
  // may move on between the caller's reading of it and this.
  void arm(uint64_t id, platform::TimeTicks due, Fire fire) {
    platform::MutexLock lock(mutex_);
    followClockLocked();
    entries_[id] = Entry{due, std::move(fire)};
    wakeLocked();
  }
  // Moves the deadline of `id` by `by` (either way), if it has not passed.
  void move(uint64_t id, platform::Duration by) {
    platform::MutexLock lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.due = platform::deadlineAfter(it->second.due, by);
    wakeLocked();
  }
  void disarm(uint64_t id) {
    platform::MutexLock lock(mutex_);
    entries_.erase(id);
  }

 private:
  struct Entry {
    platform::TimeTicks due;
    Fire fire;
  };

  void wakeLocked() REQUIRES(mutex_) {
    changed_ = true;  // the release of the lock wakes the thread to look
  }

  void followClockLocked() REQUIRES(mutex_) {
    auto current = platform::Clock::currentShared();
    if (!clock_ || current == clock_) return;
    const auto was = clock_->ticks(), is = current->ticks();
    for (auto& [id, entry] : entries_) entry.due = platform::deadlineAfter(is, entry.due - was);
    clock_ = std::move(current);
  }

  void run() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    while (!stopping_) {
      followClockLocked();
      const auto at = clock_->ticks();
      std::vector<Fire> due;
      auto next = platform::kNoDeadline;
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.due <= at) {
          due.push_back(std::move(it->second.fire));
          it = entries_.erase(it);
        } else {
          next = std::min(next, it->second.due);
          ++it;
        }
      }
      if (!due.empty()) {
        lock.unlock();
        for (auto& fire : due) fire();
        lock.lock();
        continue;
      }
      changed_ = false;
      mutex_.awaitUntil([&] {
        mutex_.assertHeld();  // the wait runs this with the lock held
        return stopping_ || changed_;
      }, next);
    }
  }

  platform::Mutex mutex_;
  std::map<uint64_t, Entry> entries_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::Clock> clock_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool changed_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // the owner's: start() and stop() run on one thread
};

class Connection;

// The bytes of request bodies the front holds, all connections together, each
// body charged what it holds to its client (the peer's address: on a server
// for this machine alone a client that means to take more opens connections,
// and they all come from its one address). Past `limit` a body may still grow
// when room can be made: first by letting go of bodies that have not moved
// for kBodyStall, then, when the asking client holds less than its fair share
// (the limit over the clients holding bodies), by letting go of bodies of
// clients over theirs, the longest still first. A body a handler has is never
// let go. Letting go runs outside the lock: it hands the refusal on to the
// body's connection.
class BodyBudget {
 public:
  using LetGo = std::function<void()>;

  explicit BodyBudget(uint64_t limit) : limit_(limit) {}

  // Body `id` starts for `client`; `letGo` ends it should the budget take it back.
  void open(uint64_t id, std::string client, LetGo letGo) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    releaseLocked(id);
    bodies_[id] = Body{std::move(client), 0, platform::Clock::current().ticks(), false, std::move(letGo)};
  }
  // Leave for `more` bytes of body `id`; false when refused (or let go).
  bool grow(uint64_t id, uint64_t more) EXCLUDES(mutex_) {
    std::vector<LetGo> letGo;
    bool granted = false;
    {
      platform::MutexLock lock(mutex_);
      const auto it = bodies_.find(id);
      if (it == bodies_.end()) return false;
      Body& body = it->second;
      body.moved = platform::Clock::current().ticks();
      if (held_ + more > limit_) makeRoomLocked(id, more, &letGo);
      granted = held_ + more <= limit_;
      if (granted) {
        body.held += more;
        held_ += more;
        byClient_[body.client] += more;
      }
    }
    for (auto& go : letGo) go();
    return granted;
  }
  // Body `id` came whole and goes to its handler: it stays until close(), and
  // is no longer let go. False when it was let go meanwhile.
  bool complete(uint64_t id) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    const auto it = bodies_.find(id);
    if (it == bodies_.end()) return false;
    it->second.whole = true;
    return true;
  }
  // The bytes of body `id` are gone (answered, refused, or its connection ended).
  void close(uint64_t id) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    releaseLocked(id);
  }
  uint64_t held() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return held_;
  }

 private:
  struct Body {
    std::string client;
    uint64_t held = 0;
    platform::TimeTicks moved;  // when it last grew
    bool whole = false;
    LetGo letGo;
  };

  void releaseLocked(uint64_t id) REQUIRES(mutex_) {
    const auto it = bodies_.find(id);
    if (it == bodies_.end()) return;
    held_ -= it->second.held;
    const auto client = byClient_.find(it->second.client);
    if (client != byClient_.end() && (client->second -= it->second.held) == 0) byClient_.erase(client);
    bodies_.erase(it);
  }

  // Lets go of bodies, as the class says, until `more` bytes of body `asker` fit.
  void makeRoomLocked(uint64_t asker, uint64_t more, std::vector<LetGo>* letGo) REQUIRES(mutex_) {
    const auto now = platform::Clock::current().ticks();
    const std::string client = bodies_.at(asker).client;
    const auto letGoOf = [&](auto&& eligible) REQUIRES(mutex_) {
      std::vector<std::pair<platform::TimeTicks, uint64_t>> order;  // longest still first
      for (const auto& [id, body] : bodies_) {
        // (One that holds nothing yet frees nothing.)
        if (id != asker && !body.whole && body.held > 0 && eligible(body)) order.emplace_back(body.moved, id);
      }
      std::sort(order.begin(), order.end());
      for (const auto& [moved, id] : order) {
        if (held_ + more <= limit_) return;
        const auto it = bodies_.find(id);
        if (!eligible(it->second)) continue;  // back within its share by an earlier one
        letGo->push_back(std::move(it->second.letGo));
        releaseLocked(id);
      }
    };
    letGoOf([&](const Body& body) { return now - body.moved >= kBodyStall; });
    if (held_ + more <= limit_) return;
    const size_t clients = byClient_.size() + (byClient_.count(client) > 0 ? 0 : 1);
    const uint64_t share = limit_ / clients;
    const auto holds = [&](const std::string& who) REQUIRES(mutex_) {
      const auto it = byClient_.find(who);
      return it == byClient_.end() ? uint64_t{0} : it->second;
    };
    if (holds(client) + more > share) return;
    letGoOf([&](const Body& body) REQUIRES(mutex_) { return body.client != client && holds(body.client) > share; });
  }

  const uint64_t limit_;
  mutable platform::Mutex mutex_;
  std::map<uint64_t, Body> bodies_ GUARDED_BY(mutex_);
  std::map<std::string, uint64_t> byClient_ GUARDED_BY(mutex_);
  uint64_t held_ GUARDED_BY(mutex_) = 0;
};

// A request body held in pieces as its bytes come, each on leave of the
// front's budget for exactly the bytes it adds. (Beast's string body reserves
// the whole declared length at the head: 16 MB for a head alone; a string
// grown as bytes come would hold up to twice what came.)
struct HeldBody {
  struct value_type {
    std::vector<std::string> pieces;
    uint64_t size = 0;
    // Leave to hold `more` bytes more; none when refused.
    std::function<bool(uint64_t more)> grow;

    // The body in one string; each piece goes as it is copied.
    std::string take() {
      std::string whole;
      whole.reserve(size);
      for (auto& piece : pieces) {
        whole += piece;
        std::string().swap(piece);
      }
      pieces.clear();
      size = 0;
      return whole;
    }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, ErrorCode& ec) { ec = {}; }
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, ErrorCode& ec) {
      const size_t size = asio::buffer_size(buffers);
      if (!body_.grow(size)) {
        ec = asio::error::no_buffer_space;
        return 0;
      }
      auto& pieces = body_.pieces;
      if (pieces.empty() || pieces.back().size() + size > pieces.back().capacity()) {
        pieces.emplace_back().reserve(std::max(size, kPieceBytes));
      }
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        pieces.back().append(static_cast<const char*>(it->data()), it->size());
      }
      body_.size += size;
      ec = {};
      return size;
    }
    void finish(ErrorCode& ec) { ec = {}; }

   private:
    static constexpr size_t kPieceBytes = 64 * 1024;
    value_type& body_;
  };
};

// The requests handed to handlers and not yet answered, shared with every
// answer, so that one given after the front is gone finds nothing to reach.
// The stop closes the hand-over first, waits a while (kAnswerWait) for the
// connections to end, then gives up on the answers still held: their
// connections go while the front is there, and a late answer finds none.
class Handovers {
 public:
  // Takes the request of `connection` for a handler; 0 once the stop began
  // (nothing is handed over then).
  uint64_t take(std::shared_ptr<Connection> connection) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    if (stopped_) return 0;
    const uint64_t id = next_++;
    held_.emplace(id, std::move(connection));
    return id;
  }
  // The connection the answer of request `id` goes to, once: null when it was
  // answered or dropped before, or given up. Until settled() the stop waits
  // for this answer, which may reach into the front meanwhile.
  std::shared_ptr<Connection> answer(uint64_t id) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    const auto it = held_.find(id);
    if (it == held_.end()) return nullptr;
    auto connection = std::move(it->second);
    held_.erase(it);
    ++answering_;
    return connection;
  }
  void settled() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    --answering_;
  }
  // Hands nothing over from now on.
  void close() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    stopped_ = true;
  }
  // Gives up every request still held, and waits for the answers under way
  // (they run no handler: they only pass a reply on). The connections given
  // up go to the caller, to release outside the lock: their end reaches into
  // the front.
  std::vector<std::shared_ptr<Connection>> giveUp() EXCLUDES(mutex_) {
    std::vector<std::shared_ptr<Connection>> givenUp;
    platform::MutexLock lock(mutex_);
    stopped_ = true;
    for (auto& [id, connection] : held_) givenUp.push_back(std::move(connection));
    held_.clear();
    mutex_.await([this]() REQUIRES(mutex_) { return answering_ == 0; });
    return givenUp;
  }

 private:
  platform::Mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Connection>> held_ GUARDED_BY(mutex_);
  uint64_t next_ GUARDED_BY(mutex_) = 1;
  size_t answering_ GUARDED_BY(mutex_) = 0;  // taken by an answer not yet settled
  bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::string Incoming::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

struct Front::Impl {
  Impl(Limits l, Hooks h) : limits(l), hooks(std::move(h)) {}

  void accept();
  void admit(tcp::socket socket);
  void forget(uint64_t id) {
    platform::MutexLock lock(connectionsMutex);
    connections.erase(id);
  }

  const Limits limits;
  const Hooks hooks;
  // The bodies of requests not yet answered, all connections together.
  BodyBudget budget{limits.bodyBytes};
  // Declared before the I/O context: connections end (and leave these) while
  // it is destroyed.
  Deadlines deadlines;
  platform::Mutex connectionsMutex;
  std::map<uint64_t, std::weak_ptr<Connection>> connections GUARDED_BY(connectionsMutex);
  uint64_t nextId GUARDED_BY(connectionsMutex) = 1;
  bool stopping GUARDED_BY(connectionsMutex) = false;
  // Requests with a handler, not yet answered (nor their answer dropped).
  const std::shared_ptr<Handovers> handovers = std::make_shared<Handovers>();

  asio::io_context io{2};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{asio::make_strand(io)};
  asio::steady_timer acceptPause{acceptor.get_executor()};
  bool acceptFailing = false;  // on the acceptor's strand
  std::atomic<uint64_t> accepted{0};
  std::unique_ptr<asio::thread_pool> workers;
  std::vector<std::thread> ioThreads;
  std::atomic<bool> running{false};
};

namespace {

// One client connection. Everything it does runs on its strand, one step at a
// time: wait for a request, read its head, read its body, hand the request to
// a worker, write the reply, and again. The bytes are read here and fed to the
// parser, so the connection knows how far its request has come (for its
// deadline and for the choice of whom to drop when the table is full), and a
// parser that throws ends this connection only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // What the connection is doing, for the accept loop's choice of whom to drop:
  // reading a request (or waiting for its first), idle between requests, its
  // request with a handler, writing the reply, or reading what follows a refusal.
  enum class Phase { Reading, Idle, Busy, Writing, Draining };

  Connection(Front::Impl& front, tcp::socket socket, uint64_t id, std::string client)
      : front_(front), socket_(std::move(socket)), id_(id), client_(std::move(client)),
        since_(platform::Clock::current().ticks().time_since_epoch().count()), lastByte_(since_.load()) {}
  ~Connection() {
    front_.deadlines.disarm(id_);
    front_.forget(id_);
    front_.budget.close(id_);
  }

  tcp::socket::executor_type executor() { return socket_.get_executor(); }
  void start() { awaitRequest(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    waiting_ = 0;  // a request no worker took yet never runs now
    ++generation_;
    phase_ = Phase::Busy;  // nothing left to drop
    front_.deadlines.disarm(id_);
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Read by the accept loop while the connection goes on.
  Phase phase() const { return phase_; }
  // When the phase began (a new connection: when it was accepted), the bytes
  // that moved in it (of the request that came, or of the reply the client
  // took), and when the last of them moved.
  platform::TimeTicks since() const { return platform::TimeTicks(platform::Duration(since_.load())); }
  uint64_t received() const { return received_.load(); }
  platform::TimeTicks lastByte() const { return platform::TimeTicks(platform::Duration(lastByte_.load())); }
  // Whether a request of this connection has been answered.
  bool served() const { return servedOnce_; }
  // The pace a body must keep, which a connection at work keeps.
  uint64_t minBytesPerSecond() const { return front_.limits.minBytesPerSecond; }
  // Whether its last reply refused a request for load ("503") and no worker
  // has taken a request of it since: a client sending again at once, however
  // fast, is the first to make room until a worker takes its next request.
  bool refused() const { return refused_; }
  // Whether its request waits for a worker: handed over, not yet acted on.
  bool waitingForWorker() const { return waiting_ != 0; }
  // True once only: for the accept loop that chose to drop this connection.
  bool markDropped() { return !dropped_.exchange(true); }
  bool dropped() const { return dropped_; }
  // On the connection's strand: closes it, unless its request has gone to
  // its handler meanwhile (then it counts again): a request with its handler
  // may be acted on, a sale stored, and its reply must find the client. One
  // still waiting for a worker is withdrawn, answered "503".
  void drop() {
    if (closed_) return;
    if (phase_ == Phase::Busy) {
      if (!withdraw()) dropped_ = false;
      return;
    }
    close();
  }
  // On the connection's strand, when the front stops: an idle connection (or
  // one reading a request) closes now; a request waiting for a worker is
  // withdrawn, answered "503"; one with its handler, or a reply under way,
  // closes the connection once its reply is written.
  void finish() {
    if (closed_) return;
    if (phase_ == Phase::Busy) {
      withdraw();
      return;
    }
    if (phase_ != Phase::Writing) close();
  }
  // On a worker, before it runs request `handed`: false when the request was
  // withdrawn (or its connection closed), and then it must not run.
  bool claim(uint64_t handed) {
    if (!waiting_.compare_exchange_strong(handed, 0)) return false;
    refused_ = false;  // a request of it is with a handler: it stays until answered
    return true;
  }

 private:
  const Limits& limits() const { return front_.limits; }

  // The request that waits for a worker is taken back and answered "503"
  // (it was not acted on), and the connection closes; false when a worker
  // has taken it (or there is none).
  bool withdraw() {
    uint64_t handed = waiting_;
    if (handed == 0 || !waiting_.compare_exchange_strong(handed, 0)) return false;
    // Its record of the hand-over goes: this reply is its answer.
    if (front_.handovers->answer(handed)) front_.handovers->settled();
    front_.budget.close(id_);
    respond(serviceUnavailable(), true);
    return true;
  }

  // The connection closes `after` from now unless the step in hand ends first.
  void arm(platform::Duration after) { armAt(platform::deadlineAfter(platform::Clock::current().ticks(), after)); }
  void armAt(platform::TimeTicks due) {
    const uint64_t generation = ++generation_;
    front_.deadlines.arm(id_, due, [weak = weak_from_this(), generation] {
      if (auto self = weak.lock()) {
        asio::post(self->executor(), [self, generation] {
          if (self->generation_ == generation) self->close();
        });
      }
    });
  }

  void beginPhase(Phase phase) {
    since_ = platform::Clock::current().ticks().time_since_epoch().count();
    lastByte_ = since_.load();
    received_ = 0;
    phase_ = phase;
  }

  // A kept-alive connection waits for its next request only so long, counted
  // from when its last reply started (the client may have it, and go on,
  // before this step runs): the reply's deadline becomes the idle one.
  void awaitRequest() {
    if (closed_) return;
    if (!front_.running) return close();  // the front stops: no more requests
    if (served_ == 0) {
      arm(limits().idleTime);
    } else {
      beginPhase(Phase::Idle);
      front_.deadlines.move(id_, limits().idleTime - replyTime_);
    }
    if (buffer_.size() > 0) return readHead();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
      if (ec) return self->close();
      self->readHead();
    });
  }

  // From its first byte a request has requestTime to be whole.
  void readHead() {
    if (closed_) return;
    if (served_ > 0) beginPhase(Phase::Reading);
    received_ += buffer_.size();
    arm(limits().requestTime);
    parser_.emplace();
    parser_->get().body().grow = [this](uint64_t more) { return front_.budget.grow(id_, more); };
    parser_->header_limit(static_cast<std::uint32_t>(limits().headBytes));
    // The head's own limit is set once it is read. (Not boost::none: this
    // Beast takes "no limit" as less than any length.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    inHead_ = true;
    parse();
  }

  // Feeds what has come to the parser; reads more while it needs more.
  void parse() {
    for (;;) {
      if (closed_) return;
      if (!inHead_ && parser_->is_done()) return onRequest();
      if (buffer_.size() == 0) break;
      ErrorCode ec;
      size_t used = 0;
      try {
        used = parser_->put(buffer_.data(), ec);
      } catch (const std::exception& e) {
        // Beast keeps a field in 16 bits and throws on a longer one.
        platform::log::warning(kLogTag, std::string("request refused: ") + e.what());
        return refuse();
      }
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec == bhttp::error::body_limit) {
        dropBody();
        return respond(front_.hooks.tooLarge(head_), true);
      }
      if (ec == asio::error::no_buffer_space) return unavailable();  // the bodies in hand hold all they may
      if (ec) return refuse();
      if (inHead_ && parser_->is_header_done()) {
        inHead_ = false;
        return onHead();
      }
      if (used == 0) break;
    }
    // What waits unparsed is a head, a chunk's size line or the trailer: none
    // may be longer than a head.
    if (buffer_.size() > limits().headBytes) return refuse();
    readSome();
  }

  void readSome() {
    socket_.async_read_some(buffer_.prepare(kReadBytes), [self = shared_from_this()](ErrorCode ec, size_t n) {
      if (self->closed_) return;
      if (self->lettingGo_) return self->unavailable();
      self->buffer_.commit(n);
      self->moved(n);
      if (ec) return self->close();  // the client went away mid-request
      if (!self->inHead_) self->bodyProgress();
      self->parse();
    });
  }

  // An unreadable, too long or ambiguous request: "400", and the connection
  // closes, since where the next request would start is not known.
  void refuse() {
    dropBody();
    respond(Outgoing{400, "text/plain; charset=UTF-8", "Bad Request\n"}, true);
  }

  // A body refused by the budget, or let go by it for another.
  void unavailable() {
    dropBody();
    respond(serviceUnavailable(), true);
  }

  // The request's body will not be read: what came of it goes, and with it
  // its charge.
  void dropBody() {
    bodyLeft_ = true;
    parser_.reset();
    front_.budget.close(id_);
    bodyOpen_ = false;
  }

  // Bytes moved (of the request, or of the reply to the client).
  void moved(size_t n) {
    received_ += n;
    if (n > 0) lastByte_ = platform::Clock::current().ticks().time_since_epoch().count();
  }

  void onHead() {
    const auto& message = parser_->get();
    version_ = message.version();
    head_ = Incoming{};
    head_.method = text(message.method_string());
    head_.target = originForm(text(message.target()));
    for (const auto& field : message) head_.headers.emplace_back(text(field.name_string()), text(field.value()));
    isHead_ = message.method() == bhttp::verb::head;

    // A body framed by a coding other than chunked last has no end the server
    // could find: reading it as no body would serve its bytes as a request.
    if (message.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) return refuse();

    const uint64_t limit = front_.hooks.bodyLimit(head_);
    const auto length = parser_->content_length();
    if (length && *length > limit) {
      bodyLeft_ = true;
      return respond(front_.hooks.tooLarge(head_), true);
    }
    parser_->body_limit(limit);
    parser_->eager(true);
    // A body may take the time its length takes at bytesPerSecond (a chunked
    // one: as much as it may carry), and must keep coming at
    // minBytesPerSecond after its first requestTime.
    const uint64_t bodyBytes = length ? *length : (parser_->chunked() ? limit : 0);
    bodyStart_ = platform::Clock::current().ticks();
    bodyFrom_ = received_;
    bodyMost_ = limits().requestTime + timeFor(bodyBytes, limits().bytesPerSecond);
    if (bodyBytes > 0) {
      bodyOpen_ = true;
      front_.budget.open(id_, client_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) asio::post(self->executor(), [self] { self->letGo(); });
      });
      bodyProgress();
    }

    if (bodyBytes > 0 && equalsIgnoringCase(head_.header("Expect"), "100-continue")) {
      auto goOn = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, version_);
      return bhttp::async_write(socket_, *goOn, [self = shared_from_this(), goOn](ErrorCode ec, size_t) {
        if (ec) return self->close();
        self->parse();
      });
    }
    parse();
  }

  // The body's deadline: requestTime from its start, a second more for each
  // minBytesPerSecond that came, never past what its length allows, and never
  // more than requestTime after its last byte (what came early buys no
  // silence later).
  void bodyProgress() {
    const auto earned = limits().requestTime + timeFor(received_ - bodyFrom_, limits().minBytesPerSecond);
    armAt(std::min(platform::deadlineAfter(bodyStart_, std::min(earned, bodyMost_)),
                   platform::deadlineAfter(lastByte(), limits().requestTime)));
  }

  // The budget took this body back for another that waits: it is refused as
  // one the budget could not hold, unless it came whole meanwhile (then its
  // completion finds it let go and refuses it).
  void letGo() {
    if (closed_ || !bodyOpen_ || !parser_ || inHead_ || phase_ != Phase::Reading) return;
    platform::log::debug(kLogTag, "the body budget lets go of a body for another");
    // The body's read is under way: it ends, and its end refuses the body.
    lettingGo_ = true;
    ErrorCode ignored;
    socket_.cancel(ignored);
  }

  // "http://host/path?q" as "/path?q": the host named is this server.
  static std::string originForm(std::string target) {
    if (target.empty() || target[0] == '/') return target;
    const size_t scheme = target.find("://");
    if (scheme == std::string::npos) return target;
    const std::string_view name(target.data(), scheme);
    if (!equalsIgnoringCase(name, "http") && !equalsIgnoringCase(name, "https")) return target;
    const size_t path = target.find_first_of("/?", scheme + 3);
    if (path == std::string::npos) return "/";
    return target[path] == '/' ? target.substr(path) : "/" + target.substr(path);
  }

  void onRequest() {
    ++generation_;  // no deadline while the handler works
    front_.deadlines.disarm(id_);
    // The request waits for a worker: until one takes it (see claim), it may
    // be withdrawn, and a refused connection is still the first to make room.
    phase_ = Phase::Busy;
    ++served_;
    servedOnce_ = true;
    auto& message = parser_->get();
    const bool closeAfter = !message.keep_alive() || served_ >= limits().requestsPerConnection;
    // The body counts against the budget until its handler is done with it.
    const bool held = std::exchange(bodyOpen_, false);
    if (held && !front_.budget.complete(id_)) return unavailable();
    // The front stops: nothing more goes to a handler.
    const uint64_t handed = front_.handovers->take(shared_from_this());
    if (handed == 0) {
      front_.budget.close(id_);
      return respond(serviceUnavailable(), true);
    }
    Incoming request = std::move(head_);
    request.body = message.body().take();
    parser_.reset();
    waiting_ = handed;
    auto pending = std::make_shared<Pending>(front_.handovers, handed);
    asio::post(*front_.workers, [&front = front_, weak = weak_from_this(), handed, pending, request = std::move(request),
                                 closeAfter, held]() mutable {
      // Withdrawn meanwhile (at the cap, or by the stop): it never runs.
      if (auto self = weak.lock(); !self || !self->claim(handed)) return;
      Answer answer = [pending, closeAfter, held](Outgoing reply) {
        auto self = pending->take();
        if (!self) return;  // answered before, or given up by the stop
        if (held) self->front_.budget.close(self->id_);
        const auto executor = self->executor();
        asio::post(executor, [self = std::move(self), reply = std::move(reply), closeAfter]() mutable {
          self->respond(std::move(reply), closeAfter);
        });
        pending->settled();
      };
      try {
        if (front.hooks.handleLater) {
          front.hooks.handleLater(std::move(request), answer);
        } else {
          answer(front.hooks.handle(std::move(request)));
        }
      } catch (const std::exception&) {
        answer(Outgoing{500, "text/plain; charset=UTF-8", "Internal Server Error\n"});
      }
      // Back to the pool's own wait, which is none of the platform clock's: a
      // handler that waited on the clock (a slow reply) made this thread one
      // of the clock's, and a ManualClock advance must not wait for it now.
      platform::Clock::current().threadWaitsOutside();
    });
  }

  // A request in its handler's hands, shared by the copies of its answer:
  // the front holds its connection (see Handovers) until it is answered, or
  // until the last copy of its answer goes unanswered, or until the stop
  // gives it up. This holds nothing of the front itself, so a copy kept past
  // the front's end may be called (it does nothing) or dropped.
  class Pending {
   public:
    Pending(std::shared_ptr<Handovers> handovers, uint64_t id) : handovers_(std::move(handovers)), id_(id) {}
    ~Pending() {
      if (auto connection = take()) {
        connection.reset();  // its end reaches into the front, still there
        settled();
      }
    }
    // The connection, for the one answer; null once taken or given up. When
    // not null, settled() must follow.
    std::shared_ptr<Connection> take() { return handovers_->answer(id_); }
    // The front may end from now on: nothing of it is touched after.
    void settled() { handovers_->settled(); }

   private:
    const std::shared_ptr<Handovers> handovers_;
    const uint64_t id_;
  };

  void respond(Outgoing reply, bool closeAfter) {
    if (closed_) return;
    if (reply.closeWithoutReply) return close();
    closeAfter = closeAfter || !front_.running;  // the front stops: the last reply
    refused_ = reply.status == 503;
    beginPhase(Phase::Writing);
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<unsigned>(reply.status));
    if (!reply.contentType.empty()) response_.set(bhttp::field::content_type, reply.contentType);
    const bool plainLocation = std::none_of(reply.location.begin(), reply.location.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (!reply.location.empty() && plainLocation) response_.set(bhttp::field::location, reply.location);
    response_.keep_alive(!closeAfter);
    response_.body() = std::move(reply.body);
    response_.prepare_payload();
    // A HEAD reply gives the length the body would have, and no body.
    if (isHead_) response_.body().clear();
    isHead_ = false;
    replyTime_ = limits().requestTime + timeFor(response_.body().size(), limits().bytesPerSecond);
    // A refusal and what is drained after it take a moment at most, from now.
    arm(bodyLeft_ ? kDrainTime : replyTime_);
    serializer_.emplace(response_);
    writeSome(closeAfter);
  }

  // The reply goes out a write at a time, each counted as what the client
  // took (the kernel holds little of it unsent), so a client that reads a long
  // reply steadily shows progress.
  void writeSome(bool closeAfter) {
    bhttp::async_write_some(socket_, *serializer_, [self = shared_from_this(), closeAfter](ErrorCode ec, size_t n) {
      if (ec) return self->close();
      self->moved(n);
      if (!self->serializer_->is_done()) return self->writeSome(closeAfter);
      self->serializer_.reset();
      if (!closeAfter) return self->awaitRequest();
      if (self->bodyLeft_) return self->drain();
      self->close();
    });
  }

  // A reply sent before the body was read: the client may still be sending
  // it, and closing on unread bytes would reset the connection under the
  // reply. Read and drop what comes until the client closes, for a moment and
  // a few kilobytes only: a refused client holds no place in the table.
  void drain() {
    if (phase_ != Phase::Draining) {
      beginPhase(Phase::Draining);
      ErrorCode ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      scratch_.resize(4096);
    }
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](ErrorCode ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kMaxDrained) return self->close();
      self->drain();
    });
  }

  static constexpr uint64_t kMaxDrained = 16 * 1024;
  static constexpr platform::Duration kDrainTime = std::chrono::seconds(1);
  static constexpr size_t kReadBytes = 64 * 1024;

  Front::Impl& front_;
  tcp::socket socket_;
  const uint64_t id_;
  const std::string client_;  // the peer's address, for its share of the body budget
  boost::beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<HeldBody>> parser_;
  bool bodyOpen_ = false;  // the request's body has a place in the front's budget
  bool lettingGo_ = false;  // the budget took the body back
  bool inHead_ = false;
  Incoming head_;
  bool isHead_ = false;
  unsigned version_ = 11;
  bhttp::response<bhttp::string_body> response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  unsigned served_ = 0;
  platform::Duration replyTime_{};  // the time the last reply was given
  platform::TimeTicks bodyStart_{};
  uint64_t bodyFrom_ = 0;           // bytes of the request before its body
  platform::Duration bodyMost_{};   // the longest a body may take, by its length
  uint64_t generation_ = 0;  // of the deadline armed last
  bool bodyLeft_ = false;    // answered without reading the request's body
  uint64_t drained_ = 0;
  std::vector<char> scratch_;
  bool closed_ = false;
  // Shared with the accept loop.
  std::atomic<Phase> phase_{Phase::Reading};
  std::atomic<platform::Duration::rep> since_;
  std::atomic<platform::Duration::rep> lastByte_;  // of the request, else the phase's start
  std::atomic<uint64_t> received_{0};
  std::atomic<bool> dropped_{false};
  std::atomic<bool> servedOnce_{false};
  std::atomic<bool> refused_{false};
  // The hand-over of its request while it waits for a worker, else 0.
  std::atomic<uint64_t> waiting_{0};
};

}  // namespace

void Front::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](ErrorCode ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      acceptFailing = false;
      accepted.fetch_add(1, std::memory_order_relaxed);
      admit(std::move(socket));
      return accept();
    }
    // Out of descriptors (or another passing failure): trying again at once
    // would fail again at once, at full speed, until a connection ends.
    if (!std::exchange(acceptFailing, true)) platform::log::warning(kLogTag, "accept failed: " + ec.message());
    acceptPause.expires_after(std::chrono::milliseconds(100));
    acceptPause.async_wait([this](ErrorCode waited) {
      if (waited || !acceptor.is_open()) return;
      accept();
    });
  });
}

namespace {

// How a connection stands for the choice of whom to drop at the cap, first to
// last: refused (draining, or its last reply a "503", until a worker takes
// its next request);
// silent past the grace (idle, yet to send a byte,
// stopped mid-request, or its reply not taken); sending (or taking) slower
// than a body must come, past its grace; in its grace and not yet at that
// pace (a newcomer, a head with its body to follow), the oldest first (a
// newcomer has had no time to send: judged by bytes it would always go
// first); its request whole and waiting for a worker (not yet acted on: it
// is withdrawn), the last to come first. One at work, moving
// its request or its reply at least at that pace, in its reply's first second
// or, once served, in the first second of waiting for its next request (a
// kept-alive client about to send it), or whose request a worker has taken,
// is never dropped.
enum class Standing { Refused, Silent, Dripping, Fresh, Waiting, Working };

// Within a standing, the smaller key goes first.
using Key = std::pair<double, double>;

Standing standingOf(const Connection& connection, platform::TimeTicks now, Key* key) {
  using Phase = Connection::Phase;
  const auto phase = connection.phase();
  const auto age = now - connection.since();
  const double last = platform::toSeconds(connection.lastByte().time_since_epoch());
  *key = {last, 0};  // the longest silent first
  if (phase == Phase::Busy && !connection.waitingForWorker()) return Standing::Working;
  if (phase == Phase::Draining || connection.refused()) return Standing::Refused;
  if (phase == Phase::Busy) {
    *key = {-last, 0};  // the one that came last first: the others are served sooner
    return Standing::Waiting;
  }
  const uint64_t bytes = connection.received();
  if (bytes == 0 && age >= kProgressGrace) return Standing::Silent;
  if (bytes == 0 && (phase == Phase::Writing || connection.served())) return Standing::Working;
  if (bytes > 0 && now - connection.lastByte() >= kProgressGrace) return Standing::Silent;
  const double rate = static_cast<double>(bytes) / platform::toSeconds(std::max(age, kProgressGrace));
  if (rate >= static_cast<double>(connection.minBytesPerSecond())) return Standing::Working;
  if (age < kProgressGrace) {
    *key = {platform::toSeconds(connection.since().time_since_epoch()), 0};
    return Standing::Fresh;
  }
  *key = {rate, last};
  return Standing::Dripping;
}

}  // namespace

void Front::Impl::admit(tcp::socket socket) {
  ErrorCode ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentReplyBytes, sizeof kUnsentReplyBytes);
  std::string client = socket.remote_endpoint(ignored).address().to_string();
  std::shared_ptr<Connection> connection, dropped;
  // Released outside the lock: the last hold on a connection that ended
  // meanwhile may be one of these, and its end takes the lock.
  std::vector<std::shared_ptr<Connection>> looked;
  {
    platform::MutexLock lock(connectionsMutex);
    if (stopping) {
      socket.close(ignored);
      return;
    }
    // At the cap a new client takes the place of the one that makes least
    // progress, by standing (see Standing), then within it the longest
    // silent, for a drip the slowest, in the first second the oldest.
    // One at work stays: rather than cut it, the newcomer is closed.
    size_t open = 0;
    Standing least = Standing::Working;
    Key leastKey;
    const auto now = platform::Clock::current().ticks();
    for (const auto& [id, weak] : connections) {
      auto candidate = weak.lock();
      if (!candidate) continue;
      looked.push_back(candidate);
      if (candidate->dropped()) continue;
      ++open;
      Key key;
      const Standing standing = standingOf(*candidate, now, &key);
      if (standing < least || (standing == least && standing != Standing::Working && key < leastKey)) {
        dropped = candidate;
        least = standing;
        leastKey = key;
      }
    }
    if (open < limits.maxConnections) {
      dropped.reset();
    } else if (!dropped || least == Standing::Working || !dropped->markDropped()) {
      socket.close(ignored);
      return;
    }
    const uint64_t id = nextId++;
    connection = std::make_shared<Connection>(*this, std::move(socket), id, std::move(client));
    connections.emplace(id, connection);
  }
  if (dropped) {
    platform::log::debug(kLogTag, "connection table full: the connection making least progress makes room");
    asio::post(dropped->executor(), [dropped] { dropped->drop(); });
  }
  asio::post(connection->executor(), [connection] { connection->start(); });
}

Front::Front(Limits limits, Hooks hooks) : impl_(std::make_unique<Impl>(limits, std::move(hooks))) {}

Front::~Front() { stop(); }

int Front::bind(int port, std::string* reason) {
  Impl& s = *impl_;
  ErrorCode ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (reason) *reason = ec.message();
    ErrorCode ignored;
    s.acceptor.close(ignored);
    return -1;
  }
  return s.acceptor.local_endpoint().port();
}

void Front::start() {
  Impl& s = *impl_;
  if (s.running.exchange(true)) return;
  s.deadlines.start();
  s.workers = std::make_unique<asio::thread_pool>(s.limits.workers);
  s.work.emplace(s.io.get_executor());
  asio::post(s.acceptor.get_executor(), [&s] { s.accept(); });
  for (int i = 0; i < 2; ++i) {
    s.ioThreads.emplace_back([&s] {
      // A handler that throws ends its own connection (whose last hold goes
      // with the handler), never the server: log it and go on serving.
      for (;;) {
        try {
          s.io.run();
          return;
        } catch (const std::exception& e) {
          platform::log::error(kLogTag, std::string("a connection ended on an error: ") + e.what());
        }
      }
    });
  }
}

void Front::stop() {
  Impl& s = *impl_;
  if (!s.running.exchange(false)) return;
  asio::post(s.acceptor.get_executor(), [&s] {
    ErrorCode ignored;
    s.acceptor.close(ignored);
    s.acceptPause.cancel();
  });
  s.handovers->close();
  // Held outside the lock: the last hold on a connection that ended meanwhile
  // may be one of these, and its end takes the lock.
  std::vector<std::shared_ptr<Connection>> open;
  const auto openNow = [&s, &open]() REQUIRES(s.connectionsMutex) {
    for (const auto& [id, weak] : s.connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  };
  {
    platform::MutexLock lock(s.connectionsMutex);
    s.stopping = true;
    openNow();
  }
  for (const auto& connection : open) asio::post(connection->executor(), [connection] { connection->finish(); });
  open.clear();
  // The requests a handler has are answered, and their replies written, a
  // while at most; then the connections still open close, and the answers
  // still held are given up (an answer reaches into the front: their
  // connections end here, the front still whole).
  {
    platform::MutexLock lock(s.connectionsMutex);
    s.connectionsMutex.awaitFor([&s]() REQUIRES(s.connectionsMutex) { return s.connections.empty(); }, kAnswerWait);
    openNow();
  }
  for (const auto& connection : open) asio::post(connection->executor(), [connection] { connection->close(); });
  open.clear();
  s.handovers->giveUp().clear();
  // With every socket closed the loops run out of work and return.
  s.work.reset();
  for (auto& thread : s.ioThreads) thread.join();
  s.ioThreads.clear();
  s.workers->join();
  s.deadlines.stop();
}

bool Front::running() const { return impl_->running; }

uint64_t Front::bodyBytesHeld() const { return impl_->budget.held(); }

uint64_t Front::connectionsAccepted() const { return impl_->accepted.load(std::memory_order_relaxed); }

}  // namespace sim::http
