#include "sim/paymentserver/http_front.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace sim::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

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
    std::lock_guard lock(mutex_);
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
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      stopping_ = true;
      clock_->notifyAll(cv_);
    }
    thread_.join();
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  // (Re)sets the deadline of `id` to `after` from now.
  void arm(uint64_t id, platform::Duration after, Fire fire) {
    std::lock_guard lock(mutex_);
    entries_[id] = Entry{platform::deadlineAfter(nowLocked(), after), std::move(fire)};
    wakeLocked();
  }
  // Moves the deadline of `id` by `by` (either way), if it has not passed.
  void move(uint64_t id, platform::Duration by) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.due = platform::deadlineAfter(it->second.due, by);
    wakeLocked();
  }
  void disarm(uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

 private:
  struct Entry {
    platform::TimeTicks due;
    Fire fire;
  };

  platform::TimeTicks nowLocked() const { return clock_ ? clock_->ticks() : platform::Clock::current().ticks(); }
  void wakeLocked() {
    changed_ = true;
    if (clock_) clock_->notifyAll(cv_);
  }

  void followClockLocked() {
    auto current = platform::Clock::currentShared();
    if (current == clock_) return;
    const auto was = clock_->ticks(), is = current->ticks();
    for (auto& [id, entry] : entries_) entry.due = platform::deadlineAfter(is, entry.due - was);
    clock_ = std::move(current);
  }

  void run() {
    std::unique_lock lock(mutex_);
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
      const auto clock = clock_;  // held for the wait
      clock->waitUntil(lock, cv_, next, [&] { return stopping_ || changed_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::map<uint64_t, Entry> entries_;
  std::shared_ptr<platform::Clock> clock_;
  bool stopping_ = false;
  bool changed_ = false;
  std::thread thread_;
};

class Connection;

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
    std::lock_guard lock(connectionsMutex);
    connections.erase(id);
  }

  const Limits limits;
  const Hooks hooks;
  // Declared before the I/O context: connections end (and leave these) while
  // it is destroyed.
  Deadlines deadlines;
  std::mutex connectionsMutex;  // guards what follows
  std::map<uint64_t, std::weak_ptr<Connection>> connections;
  uint64_t nextId = 1;
  bool stopping = false;

  asio::io_context io{2};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{asio::make_strand(io)};
  std::unique_ptr<asio::thread_pool> workers;
  std::vector<std::thread> ioThreads;
  std::atomic<bool> running{false};
};

namespace {

// One client connection. Everything it does runs on its strand, one step at a
// time: wait for a request, read its head, read its body, hand the request to
// a worker, write the reply, and again.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Front::Impl& front, tcp::socket socket, uint64_t id)
      : front_(front), socket_(std::move(socket)), id_(id) {}
  ~Connection() {
    front_.deadlines.disarm(id_);
    front_.forget(id_);
  }

  tcp::socket::executor_type executor() { return socket_.get_executor(); }
  void start() { awaitRequest(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    ++generation_;
    front_.deadlines.disarm(id_);
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  const Limits& limits() const { return front_.limits; }

  // The connection closes `after` from now unless the step in hand ends first.
  void arm(platform::Duration after) {
    const uint64_t generation = ++generation_;
    front_.deadlines.arm(id_, after, [weak = weak_from_this(), generation] {
      if (auto self = weak.lock()) {
        asio::post(self->executor(), [self, generation] {
          if (self->generation_ == generation) self->close();
        });
      }
    });
  }

  // A kept-alive connection waits for its next request only so long, counted
  // from when its last reply started (the client may have it, and go on,
  // before this step runs): the reply's deadline becomes the idle one.
  void awaitRequest() {
    if (closed_) return;
    if (served_ == 0) {
      arm(limits().idleTime);
    } else {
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
    arm(limits().requestTime);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().headBytes));
    // The head's own limit is set once it is read. (Not boost::none: this
    // Beast takes "no limit" as less than any length.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](ErrorCode ec, size_t) { self->onHead(ec); });
  }

  void onHead(ErrorCode ec) {
    if (closed_) return;
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      return close();
    }
    if (ec) {  // unreadable or too long
      bodyLeft_ = true;
      return respond(Outgoing{400, "text/plain; charset=UTF-8", "Bad Request\n"}, true);
    }
    const auto& message = parser_->get();
    version_ = message.version();
    head_ = Incoming{};
    head_.method = text(message.method_string());
    head_.target = text(message.target());
    for (const auto& field : message) head_.headers.emplace_back(text(field.name_string()), text(field.value()));

    const uint64_t limit = front_.hooks.bodyLimit(head_);
    const auto length = parser_->content_length();
    if (length && *length > limit) {
      bodyLeft_ = true;
      return respond(front_.hooks.tooLarge(head_), true);
    }
    parser_->body_limit(limit);
    // A body takes its time on top, as declared (a chunked one: as much as it may carry).
    const uint64_t bodyBytes = length ? *length : (parser_->chunked() ? limit : 0);
    front_.deadlines.move(id_, timeFor(bodyBytes, limits().bytesPerSecond));

    if (bodyBytes > 0 && equalsIgnoringCase(head_.header("Expect"), "100-continue")) {
      auto goOn = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, version_);
      return bhttp::async_write(socket_, *goOn, [self = shared_from_this(), goOn](ErrorCode ec, size_t) {
        if (ec) return self->close();
        self->readBody();
      });
    }
    readBody();
  }

  void readBody() {
    if (parser_->is_done()) return onRequest();
    bhttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec == bhttp::error::body_limit) {
        self->bodyLeft_ = true;
        return self->respond(self->front_.hooks.tooLarge(self->head_), true);
      }
      if (ec) return self->close();
      self->onRequest();
    });
  }

  void onRequest() {
    ++generation_;  // no deadline while the handler works
    front_.deadlines.disarm(id_);
    ++served_;
    auto& message = parser_->get();
    const bool closeAfter = !message.keep_alive() || served_ >= limits().requestsPerConnection;
    Incoming request = std::move(head_);
    request.body = std::move(message.body());
    parser_.reset();
    asio::post(*front_.workers, [self = shared_from_this(), request = std::move(request), closeAfter]() mutable {
      Outgoing reply;
      try {
        reply = self->front_.hooks.handle(std::move(request));
      } catch (const std::exception&) {
        reply = Outgoing{500, "text/plain; charset=UTF-8", "Internal Server Error\n"};
      }
      asio::post(self->executor(), [self, reply = std::move(reply), closeAfter]() mutable {
        self->respond(std::move(reply), closeAfter);
      });
    });
  }

  void respond(Outgoing reply, bool closeAfter) {
    if (closed_) return;
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<unsigned>(reply.status));
    if (!reply.contentType.empty()) response_.set(bhttp::field::content_type, reply.contentType);
    response_.keep_alive(!closeAfter);
    response_.body() = std::move(reply.body);
    response_.prepare_payload();
    replyTime_ = limits().requestTime + timeFor(response_.body().size(), limits().bytesPerSecond);
    arm(replyTime_);
    bhttp::async_write(socket_, response_, [self = shared_from_this(), closeAfter](ErrorCode ec, size_t) {
      if (ec) return self->close();
      if (!closeAfter) return self->awaitRequest();
      if (self->bodyLeft_) return self->drain();
      self->close();
    });
  }

  // A reply sent before the body was read: the client may still be sending
  // it, and closing on unread bytes would reset the connection under the
  // reply. Read and drop what comes until the client closes or time is up.
  void drain() {
    if (drained_ == 0) {
      ErrorCode ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      arm(limits().requestTime);
      scratch_.resize(64 * 1024);
    }
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](ErrorCode ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kMaxDrained) return self->close();
      self->drain();
    });
  }

  static constexpr uint64_t kMaxDrained = 64 * 1024 * 1024;

  Front::Impl& front_;
  tcp::socket socket_;
  const uint64_t id_;
  boost::beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Incoming head_;
  unsigned version_ = 11;
  bhttp::response<bhttp::string_body> response_;
  unsigned served_ = 0;
  platform::Duration replyTime_{};  // the time the last reply was given
  uint64_t generation_ = 0;  // of the deadline armed last
  bool bodyLeft_ = false;    // answered without reading the request's body
  uint64_t drained_ = 0;
  std::vector<char> scratch_;
  bool closed_ = false;
};

}  // namespace

void Front::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](ErrorCode ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) admit(std::move(socket));
    accept();
  });
}

void Front::Impl::admit(tcp::socket socket) {
  ErrorCode ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(connectionsMutex);
    if (stopping || connections.size() >= limits.maxConnections) {
      socket.close(ignored);
      return;
    }
    const uint64_t id = nextId++;
    connection = std::make_shared<Connection>(*this, std::move(socket), id);
    connections.emplace(id, connection);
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
  for (int i = 0; i < 2; ++i) s.ioThreads.emplace_back([&s] { s.io.run(); });
}

void Front::stop() {
  Impl& s = *impl_;
  if (!s.running.exchange(false)) return;
  asio::post(s.acceptor.get_executor(), [&s] {
    ErrorCode ignored;
    s.acceptor.close(ignored);
  });
  // Held outside the lock: the last hold on a connection that ended meanwhile
  // may be one of these, and its end takes the lock.
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(s.connectionsMutex);
    s.stopping = true;
    for (const auto& [id, weak] : s.connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) asio::post(connection->executor(), [connection] { connection->close(); });
  open.clear();
  // With every socket closed the loops run out of work and return.
  s.work.reset();
  for (auto& thread : s.ioThreads) thread.join();
  s.ioThreads.clear();
  s.workers->join();
  s.deadlines.stop();
}

bool Front::running() const { return impl_->running; }

}  // namespace sim::http
