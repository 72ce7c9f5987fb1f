#include "connections.h"

#ifdef VELDRA_OWN_CONNECTION_LOOP
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#endif

namespace veldra::service {

#ifdef VELDRA_OWN_CONNECTION_LOOP

namespace {

constexpr std::size_t kReadBufferBytes = 16 * 1024;
// Gathered answer bytes beyond this are sent before the answer is complete.
constexpr std::size_t kFlushBytes = 64 * 1024;

int milliseconds(time_t sec, time_t usec) {
  const auto ms = static_cast<long long>(sec) * 1000 + static_cast<long long>(usec) / 1000;
  return static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000));
}

void numericAddress(const sockaddr_storage& addr, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) == 0) {
    ip = host;
  }
  if (addr.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  }
}

// One accepted connection as the library's Stream. Used by one thread.
class Connection final : public httplib::Stream {
 public:
  Connection(int sock, int stopFd, int readTimeoutMs)
      : sock_(sock), stopFd_(stopFd), readTimeoutMs_(readTimeoutMs), in_(kReadBufferBytes) {}

  // Waits up to `timeoutMs` for the first bytes of the next request. False:
  // the time ran out, the peer closed, or the server is stopping.
  bool waitForRequest(int timeoutMs) { return buffered() > 0 || waitReadable(timeoutMs) == Wait::Ready; }

  // Sends everything written so far. False when the peer is gone or the
  // write timeout ran out; the connection is then unusable.
  bool flush() {
    std::size_t sent = 0;
    while (!failed_ && sent < out_.size()) {
      // The socket blocks for at most the write timeout (SO_SNDTIMEO, set by
      // the library at accept), then fails with EAGAIN.
      const ssize_t n = ::send(sock_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        failed_ = true;
      }
    }
    out_.clear();
    return !failed_;
  }

  bool is_readable() const override { return buffered() > 0 || waitReadable(readTimeoutMs_) == Wait::Ready; }
  bool is_writable() const override { return !failed_; }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered() == 0) {
      const ssize_t n = fill();
      if (n <= 0) return n;
    }
    const std::size_t count = std::min(size, buffered());
    std::memcpy(ptr, in_.data() + inBegin_, count);
    inBegin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    out_.append(ptr, size);
    if (out_.size() >= kFlushBytes && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (remotePort_ < 0) address(&getpeername, remoteIp_, remotePort_);
    ip = remoteIp_;
    port = remotePort_;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (localPort_ < 0) address(&getsockname, localIp_, localPort_);
    ip = localIp_;
    port = localPort_;
  }

  socket_t socket() const override { return sock_; }

 private:
  enum class Wait { Ready, TimedOut, Stopped, Failed };

  std::size_t buffered() const { return inEnd_ - inBegin_; }

  // Polls the socket and the stop pipe; the stop wins when both are ready.
  Wait waitReadable(int timeoutMs) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      pollfd fds[2] = {{sock_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int rc = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return Wait::Failed;
      if (rc == 0) return Wait::TimedOut;
      if (fds[1].revents != 0) return Wait::Stopped;
      return Wait::Ready;  // data, end of stream or an error: recv() tells which
    }
  }

  // Refills the empty read buffer: the bytes received, 0 at the end of the
  // stream, -1 on a failure, a timeout or a stop.
  ssize_t fill() {
    for (;;) {
      const ssize_t n = ::recv(sock_, in_.data(), in_.size(), MSG_DONTWAIT);
      if (n >= 0) {
        inBegin_ = 0;
        inEnd_ = static_cast<std::size_t>(n);
        return n;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      // The client may be waiting for what was written so far ("100 Continue").
      if (!flush()) return -1;
      if (waitReadable(readTimeoutMs_) != Wait::Ready) return -1;
    }
  }

  template <typename Query>
  void address(Query query, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    port = 0;
    if (query(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) numericAddress(addr, length, ip, port);
  }

  const int sock_;
  const int stopFd_;
  const int readTimeoutMs_;
  std::vector<char> in_;
  std::size_t inBegin_ = 0, inEnd_ = 0;
  std::string out_;
  bool failed_ = false;
  mutable std::string remoteIp_, localIp_;
  mutable int remotePort_ = -1, localPort_ = -1;
};

}  // namespace

PlainServer::PlainServer() {
  // Without the pipe, idle connections still end, at their keep-alive timeout.
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

PlainServer::~PlainServer() {
  for (const int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void PlainServer::beginStop() {
  if (stopping_.exchange(true)) return;
  if (stopPipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &byte, 1);
  }
}

bool PlainServer::process_and_close_socket(socket_t sock) {
  bool ok = true;
  {
    Connection connection(sock, stopPipe_[0], milliseconds(read_timeout_sec_, read_timeout_usec_));
    const int keepAliveMs = milliseconds(keep_alive_timeout_sec_, 0);
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (stopping_ || svr_sock_ == INVALID_SOCKET) break;
      if (!connection.waitForRequest(keepAliveMs)) break;
      bool closedByClient = false;
      // The last request allowed on this connection is answered with "Connection: close".
      ok = process_request(connection, left == 1, closedByClient, nullptr);
      ok = connection.flush() && ok;
      if (!ok || closedByClient) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

#else

PlainServer::PlainServer() = default;
PlainServer::~PlainServer() = default;

void PlainServer::beginStop() { stopping_ = true; }

#endif

}  // namespace veldra::service
