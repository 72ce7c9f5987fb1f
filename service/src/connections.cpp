#include "connections.h"

#ifdef VELDRA_OWN_CONNECTION_LOOP
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>
#endif

namespace veldra::service {

#ifdef VELDRA_OWN_CONNECTION_LOOP

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
// Gathered answer bytes beyond this are sent before the answer is complete.
constexpr std::size_t kFlushBytes = 64 * 1024;
// After a refused request the connection is read and discarded for a moment
// before it is closed, so that the answer is not lost to a reset caused by
// unread request bytes.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
constexpr std::size_t kDrainBytes = 1024 * 1024;
// How often deadlines are checked.
constexpr int kTickMs = 100;
// A worker with nothing else queued waits this long on the connection it has
// just answered: a busy keep-alive client's next request then skips the trip
// through the reactor (two epoll changes and two thread wake-ups). Short,
// so that a client cannot hold a worker; a partial request goes back to the
// reactor at once.
constexpr int kLingerMs = 5;

// Runs the library's per-connection job at once on the accepting thread:
// PlainServer's job only hands the socket to the reactor.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

std::string numericAddress(const sockaddr_storage& addr, socklen_t length, int& port) {
  char host[NI_MAXHOST];
  port = 0;
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    return "";
  }
  if (addr.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  }
  return host;
}

template <typename Query>
std::string socketAddress(Query query, int fd, int& port) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (query(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    port = 0;
    return "";
  }
  return numericAddress(addr, length, port);
}

// A short answer of our own, with the JSON envelope; `code` and `message`
// are constants without characters that need escaping.
std::string errorAnswer(int status, std::string_view code, std::string_view message) {
  std::string body = R"({"ok":false,"data":null,"error":{"code":")";
  body.append(code).append(R"(","message":")").append(message).append("\"}}");
  static const std::unordered_map<int, const char*> kReasons = {{400, "Bad Request"},
                                                                {408, "Request Timeout"},
                                                                {413, "Payload Too Large"},
                                                                {415, "Unsupported Media Type"},
                                                                {431, "Request Header Fields Too Large"},
                                                                {503, "Service Unavailable"}};
  const auto reason = kReasons.find(status);
  return "HTTP/1.1 " + std::to_string(status) + " " + (reason == kReasons.end() ? "Error" : reason->second) +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Sends what the socket takes now; small answers fit its buffer whole.
void sendNow(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// An accepted connection; owns its socket.
struct Conn {
  Conn(int fd, FramingLimits limits) : fd(fd), framer(limits) {}
  ~Conn() { ::close(fd); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  const int fd;
  std::string ip, localIp;
  int port = 0, localPort = 0;
  std::string in;  // received, not yet framed
  RequestFramer framer;
  Clock::time_point deadline;
  bool draining = false;  // answered and closing: input is discarded
  std::size_t drained = 0;
};

// One complete request as the library's input, and the connection as its
// output. Used by one worker thread.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(const Conn& conn, const std::string& request, int writeTimeoutMs)
      : conn_(conn), request_(request), writeTimeoutMs_(writeTimeoutMs) {}

  bool is_readable() const override { return pos_ < request_.size(); }
  bool is_writable() const override { return !failed_; }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t count = std::min(size, request_.size() - pos_);
    std::memcpy(ptr, request_.data() + pos_, count);
    pos_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    out_.append(ptr, size);
    if (out_.size() >= kFlushBytes && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  // Sends everything written so far. False when the peer is gone or did not
  // take the answer within the write timeout.
  bool flush() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
    std::size_t sent = 0;
    while (!failed_ && sent < out_.size()) {
      const ssize_t n = ::send(conn_.fd, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{conn_.fd, POLLOUT, 0};
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0) {
        continue;
      }
      failed_ = true;
    }
    out_.clear();
    return !failed_;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_.ip;
    port = conn_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_.localIp;
    port = conn_.localPort;
  }
  socket_t socket() const override { return conn_.fd; }

 private:
  const Conn& conn_;
  const std::string& request_;
  const int writeTimeoutMs_;
  std::size_t pos_ = 0;
  std::string out_;
  bool failed_ = false;
};

}  // namespace

class PlainServer::Loop {
 public:
  Loop(PlainServer& owner, EdgeLimits limits) : owner_(owner), limits_(limits) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) throw std::runtime_error("cannot create the connection loop");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    reactor_ = std::thread([this] { react(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(limits_.workerThreads, 1); ++i) {
      workers_.emplace_back([this] { work(); });
    }
  }

  ~Loop() {
    beginStop();
    finish();
    ::close(epoll_);
    ::close(wake_);
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // On the accepting thread: takes the socket, or refuses it over a cap.
  void adopt(int fd) {
    int port = 0;
    std::string ip = socketAddress(&getpeername, fd, port);
    {
      std::unique_lock lock(mutex_);
      const bool full = open_ >= limits_.maxConnections || perClient_[ip] >= limits_.maxConnectionsPerClient;
      if (stopping_ || full) {
        if (perClient_[ip] == 0) perClient_.erase(ip);
        lock.unlock();
        if (!stopping_) sendNow(fd, errorAnswer(503, "TOO_MANY_CONNECTIONS", "Too many connections; try again later"));
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return;
      }
      ++open_;
      ++perClient_[ip];
    }
    auto conn = std::make_unique<Conn>(fd, limits_.framing);
    conn->ip = std::move(ip);
    conn->port = port;
    conn->localIp = socketAddress(&getsockname, fd, conn->localPort);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    conn->deadline = Clock::now() + std::chrono::milliseconds(limits_.keepAliveMs);
    toReactor(std::move(conn));
  }

  void beginStop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
  }

  void finish() {
    if (reactor_.joinable()) reactor_.join();
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    work_.notify_all();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
    workers_.clear();
    // Connections handed back after the reactor ended.
    std::vector<std::unique_ptr<Conn>> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(inbox_);
    }
    for (auto& conn : left) release(std::move(conn));
  }

 private:
  struct Job {
    std::unique_ptr<Conn> conn;
    std::string request;
  };

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

  // Ends the connection and frees its place under the caps.
  void release(std::unique_ptr<Conn> conn) {
    ::shutdown(conn->fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    --open_;
    if (--perClient_[conn->ip] == 0) perClient_.erase(conn->ip);
  }

  // Hands a connection (back) to the reactor; closes it once stopping.
  void toReactor(std::unique_ptr<Conn> conn) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_ || conn->draining) {
        inbox_.push_back(std::move(conn));
        conn = nullptr;
      }
    }
    if (conn) return release(std::move(conn));
    wake();
  }

  // Answers a framing error and lets the connection drain, then close.
  void refuse(Conn& conn, int status, std::string_view code, std::string_view message) {
    sendNow(conn.fd, errorAnswer(status, code, message));
    ::shutdown(conn.fd, SHUT_WR);
    conn.draining = true;
    conn.in.clear();
    conn.deadline = Clock::now() + kDrainTime;
  }

  enum class Next { Wait, Run, Closed };

  // Frames what `conn` has received; Run: `request` holds a complete request.
  Next frame(Conn& conn, std::string& request) {
    const bool wasStarted = conn.framer.started();
    switch (conn.framer.feed(conn.in)) {
      case RequestFramer::State::Ready:
        request = conn.framer.request();
        return Next::Run;
      case RequestFramer::State::Failed:
        refuse(conn, conn.framer.status(), conn.framer.code(), conn.framer.message());
        return Next::Wait;
      case RequestFramer::State::NeedMore:
        if (!wasStarted && conn.framer.started()) {
          conn.deadline = Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
        }
        if (conn.framer.wantsContinue()) {
          sendNow(conn.fd, "HTTP/1.1 100 Continue\r\n\r\n");
          conn.framer.continueSent();
        }
        return Next::Wait;
    }
    return Next::Wait;
  }

  void react() {
    std::unordered_map<int, std::unique_ptr<Conn>> watched;
    auto unwatch = [&](int fd) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      auto conn = std::move(watched[fd]);
      watched.erase(fd);
      return conn;
    };
    std::vector<epoll_event> events(256);
    auto nextTick = Clock::now();
    for (;;) {
      std::vector<std::unique_ptr<Conn>> arrived;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        arrived.swap(inbox_);
        stopping = stopping_;
      }
      for (auto& conn : arrived) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = conn->fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, conn->fd, &ev) != 0) {
          release(std::move(conn));
          continue;
        }
        const int fd = conn->fd;
        watched[fd] = std::move(conn);
      }
      if (stopping) {
        // Connections being refused keep their short drain; the rest end now.
        std::vector<int> ending;
        for (const auto& [fd, conn] : watched) {
          if (!conn->draining) ending.push_back(fd);
        }
        for (const int fd : ending) release(unwatch(fd));
        if (watched.empty()) return;
      }

      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), kTickMs);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_) {
          std::uint64_t count;
          [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
          continue;
        }
        const auto found = watched.find(fd);
        if (found == watched.end()) continue;
        Conn& conn = *found->second;
        std::string request;
        const Next next = readable(conn, request);
        if (next == Next::Closed) {
          release(unwatch(fd));
        } else if (next == Next::Run) {
          dispatch(Job{unwatch(fd), std::move(request)});
        }
      }

      const auto now = Clock::now();
      if (now >= nextTick) {
        nextTick = now + std::chrono::milliseconds(kTickMs);
        std::vector<int> expired;
        for (const auto& [fd, conn] : watched) {
          if (now >= conn->deadline) expired.push_back(fd);
        }
        for (const int fd : expired) {
          auto conn = unwatch(fd);
          if (conn->framer.started() && !conn->draining) {
            sendNow(conn->fd, errorAnswer(408, "REQUEST_TIMEOUT", "The request did not arrive in time"));
          }
          release(std::move(conn));
        }
      }
    }
  }

  // Reads what has arrived (a bounded amount, for fairness between
  // connections; the rest raises the next event).
  Next readable(Conn& conn, std::string& request) {
    char buf[kReadChunk];
    for (int round = 0; round < 8; ++round) {
      const ssize_t n = ::recv(conn.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return Next::Closed;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Next::Wait : Next::Closed;
      }
      if (conn.draining) {
        conn.drained += static_cast<std::size_t>(n);
        if (conn.drained > kDrainBytes) return Next::Closed;
        continue;
      }
      conn.in.append(buf, static_cast<std::size_t>(n));
      const Next next = frame(conn, request);
      if (next != Next::Wait) return next;
    }
    return Next::Wait;
  }

  void dispatch(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    work_.notify_one();
  }

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !jobs_.empty() || finishing_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      serve(std::move(job.conn), std::move(job.request));
    }
  }

  // Answers the request, then any further complete requests already
  // received (pipelining), then returns the connection to the reactor.
  void serve(std::unique_ptr<Conn> conn, std::string request) {
    for (;;) {
      bool closeAfter;
      {
        std::lock_guard lock(mutex_);
        closeAfter = stopping_;
      }
      bool closed = false;
      RequestStream stream(*conn, request, limits_.writeTimeoutMs);
      bool ok = owner_.process_request(stream, closeAfter, closed, nullptr);
      ok = stream.flush() && ok;
      if (!ok || closed || closeAfter) return release(std::move(conn));
      conn->framer.reset();
      conn->deadline = Clock::now() + std::chrono::milliseconds(limits_.keepAliveMs);
      Next next = frame(*conn, request);
      if (next == Next::Wait && conn->in.empty() && !conn->draining && nothingQueued()) {
        next = linger(*conn, request);
      }
      if (next == Next::Closed) return release(std::move(conn));
      if (next != Next::Run) return toReactor(std::move(conn));
    }
  }

  bool nothingQueued() {
    std::lock_guard lock(mutex_);
    return jobs_.empty() && !stopping_;
  }

  // Waits briefly for the next request on an idle connection; Run when it
  // arrived whole.
  Next linger(Conn& conn, std::string& request) {
    pollfd p{conn.fd, POLLIN, 0};
    if (::poll(&p, 1, kLingerMs) <= 0) return Next::Wait;
    return readable(conn, request);
  }

  PlainServer& owner_;
  const EdgeLimits limits_;
  int epoll_ = -1;
  int wake_ = -1;

  std::mutex mutex_;
  std::condition_variable work_;
  bool stopping_ = false;
  bool finishing_ = false;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> perClient_;
  std::vector<std::unique_ptr<Conn>> inbox_;
  std::deque<Job> jobs_;

  std::thread reactor_;
  std::vector<std::thread> workers_;
};

PlainServer::PlainServer(EdgeLimits limits) {
  new_task_queue = [] { return new InlineQueue; };
  set_payload_max_length(limits.framing.maxBodyBytes);
  loop_ = std::make_unique<Loop>(*this, limits);
}

PlainServer::~PlainServer() { finish(); }

void PlainServer::beginStop() {
  stopping_ = true;
  loop_->beginStop();
}

void PlainServer::finish() {
  loop_->beginStop();
  loop_->finish();
}

void PlainServer::widenBacklog(int backlog) {
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, backlog);
}

bool PlainServer::process_and_close_socket(socket_t sock) {
  loop_->adopt(sock);
  return true;
}

#else

PlainServer::PlainServer(EdgeLimits limits) {
  const auto threads = limits.workerThreads;
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  set_payload_max_length(limits.framing.maxBodyBytes);
}
PlainServer::~PlainServer() = default;

void PlainServer::beginStop() { stopping_ = true; }
void PlainServer::finish() {}
void PlainServer::widenBacklog(int) {}

#endif

}  // namespace veldra::service
