// The server's connections as bytes on the wire: keep-alive, pipelining,
// requests that arrive in pieces, "Expect: 100-continue", and a stop that
// does not wait for idle clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string_view>
#include <thread>

#include "support.h"

namespace veldra::service::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw loopback connection to the server.
class Wire {
 public:
  explicit Wire(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Wire() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  bool connected() const { return connected_; }

  void send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // One whole answer: status line, headers and a Content-Length body (an
  // interim "100 Continue" has none). Empty when the server closed first or
  // nothing complete came within 5 s.
  std::string answer() {
    for (;;) {
      const auto headEnd = pending_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const std::string head = pending_.substr(0, headEnd + 4);
        std::size_t bodyLength = 0;
        const auto cl = head.find("Content-Length: ");
        if (cl != std::string::npos) bodyLength = std::stoul(head.substr(cl + 16));
        if (pending_.size() >= head.size() + bodyLength) {
          std::string whole = pending_.substr(0, head.size() + bodyLength);
          pending_.erase(0, whole.size());
          return whole;
        }
      }
      if (!receive(5000)) return "";
    }
  }

  // True when the server closes the connection within `timeoutMs` (any
  // bytes still arriving before the end are kept for answer()).
  bool closedWithin(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  bool receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string pending_;
};

int statusOf(const std::string& answer) {
  return answer.size() > 12 && answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string bodyOf(const std::string& answer) {
  const auto headEnd = answer.find("\r\n\r\n");
  return headEnd == std::string::npos ? "" : answer.substr(headEnd + 4);
}

const std::string kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

using Connections = ServiceFixture;

TEST_F(Connections, StopDoesNotWaitForIdleClients) {
  // A client whose keep-alive connection stays open after its request, one
  // that connected and sent nothing, and one halfway through its request.
  ASSERT_EQ(get("/health").status, 200);
  Wire silent(server_->port());
  Wire halfway(server_->port());
  ASSERT_TRUE(silent.connected() && halfway.connected());
  halfway.send("GET /v1/health HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(100ms);  // all three are waiting inside the server

  const auto start = Clock::now();
  server_.reset();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Before, each idle connection held the stop for its keep-alive timeout (5 s).
  EXPECT_LT(took, 500) << "stop took " << took << " ms";
  EXPECT_TRUE(silent.closedWithin(1000));
  EXPECT_TRUE(halfway.closedWithin(1000));
}

TEST_F(Connections, StopAnswersTheRequestBeingHandled) {
  // A PIN hashed with many rounds keeps its source request inside the
  // handler for a while; the admin command reads its rounds from admin.json.
  std::ofstream(dir_.path() / "admin.json") << R"({"pin": {"hashIterations": 200000}})";
  const std::string token = signIn(1);
  const std::string id = adminAdd(1, {"--name", "P", "--m3u", "http://l.example/p.m3u", "--pin", "4321"});

  Reply reply;
  std::thread request([&] { reply = post("/device/playlists/" + id + "/source", {{"pin", "4321"}}, token); });
  std::this_thread::sleep_for(150ms);
  server_.reset();
  request.join();
  EXPECT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.data()["m3uUrl"], "http://l.example/p.m3u");
}

TEST_F(Connections, AnswersPipelinedAndPiecewiseRequests) {
  Wire wire(server_->port());
  ASSERT_TRUE(wire.connected());

  // Two requests in one packet: two answers, in order, on the same connection.
  wire.send(kHealth + "GET /v1/nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(statusOf(wire.answer()), 200);
  const std::string missing = wire.answer();
  EXPECT_EQ(statusOf(missing), 404);
  EXPECT_EQ(json::parse(bodyOf(missing))["error"]["code"], "NOT_FOUND");

  // A request whose line, headers and body arrive in separate pieces.
  const std::string body = json{{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}}.dump();
  const std::string head = "POST /v1/device/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  for (const std::string& piece : {head.substr(0, 9), head.substr(9, 30), head.substr(39), body.substr(0, 10),
                                   body.substr(10)}) {
    wire.send(piece);
    std::this_thread::sleep_for(20ms);
  }
  const std::string registered = wire.answer();
  EXPECT_EQ(statusOf(registered), 201) << registered;
  EXPECT_EQ(json::parse(bodyOf(registered))["data"]["accessToken"].get<std::string>().size(), 43u);

  // "Expect: 100-continue": the interim answer comes before the body is sent.
  const std::string auth = json{{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}}.dump();
  wire.send("POST /v1/device/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Expect: 100-continue\r\nContent-Length: " + std::to_string(auth.size()) + "\r\n\r\n");
  EXPECT_EQ(wire.answer(), "HTTP/1.1 100 Continue\r\n\r\n");
  wire.send(auth);
  EXPECT_EQ(statusOf(wire.answer()), 200);

  // The connection is still open until the client asks to close it.
  wire.send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string last = wire.answer();
  EXPECT_EQ(statusOf(last), 200);
  EXPECT_NE(last.find("Connection: close"), std::string::npos) << last;
  EXPECT_TRUE(wire.closedWithin(1000));
}

TEST_F(Connections, OldClientsAndOversizeBodiesGetAnAnswerAndAClose) {
  Wire old(server_->port());
  old.send("GET /v1/health HTTP/1.0\r\n\r\n");
  EXPECT_EQ(statusOf(old.answer()), 200);
  EXPECT_TRUE(old.closedWithin(1000));

  // A body beyond the limit is refused without being stored.
  Wire big(server_->port());
  const std::string body(config_.maxRequestBytes + 1, ' ');
  big.send("POST /v1/device/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string refused = big.answer();
  EXPECT_EQ(statusOf(refused), 413) << refused;
  EXPECT_EQ(json::parse(bodyOf(refused))["error"]["code"], "PAYLOAD_TOO_LARGE");
}

}  // namespace
}  // namespace veldra::service::testing
