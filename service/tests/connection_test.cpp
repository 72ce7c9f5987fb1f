// The server's connections as bytes on the wire: keep-alive, pipelining,
// requests that arrive in pieces, "Expect: 100-continue", and a stop that
// does not wait for idle clients.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>

#include "support.h"
#include "wire.h"

namespace veldra::service::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

using Connections = ServiceFixture;

TEST_F(Connections, StopDoesNotWaitForIdleClients) {
  // A client whose keep-alive connection stays open after its request, one
  // that connected and sent nothing, and one halfway through its request.
  ASSERT_EQ(get("/health").status, 200);
  Wire silent(server_->port());
  Wire halfway(server_->port());
  ASSERT_TRUE(silent.connected() && halfway.connected());
  ASSERT_TRUE(halfway.sendDelivered("GET /v1/health HTTP/1.1\r\nHo"));
  // Connections are taken in the order they arrive: once a later one is
  // answered, the server holds all three.
  Wire later(server_->port());
  ASSERT_TRUE(later.send(kHealth));
  ASSERT_EQ(statusOf(later.answer()), 200);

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
  // The handler reads the clock before it checks the PIN: a reading after
  // `armed` is set says the request is inside the handler.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  auto inside = std::make_shared<std::atomic<bool>>(false);
  config_.clock = [holder = nowHolder_, armed, inside] {
    if (*armed) *inside = true;
    return holder->load();
  };
  stopServer();
  startServer();
  const std::string token = signIn(1);
  const std::string id = adminAdd(1, {"--name", "P", "--m3u", "http://l.example/p.m3u", "--pin", "4321"});

  Reply reply;
  *armed = true;
  std::thread request([&] { reply = post("/device/playlists/" + id + "/source", {{"pin", "4321"}}, token); });
  const auto giveUp = Clock::now() + 10s;
  while (!*inside && Clock::now() < giveUp) std::this_thread::yield();
  EXPECT_TRUE(*inside) << "the request never reached its handler";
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
  const std::string head =
      "POST /v1/device/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  for (const std::string& piece :
       {head.substr(0, 9), head.substr(9, 30), head.substr(39), body.substr(0, 10), body.substr(10)}) {
    ASSERT_TRUE(wire.sendDelivered(piece));
  }
  const std::string registered = wire.answer();
  EXPECT_EQ(statusOf(registered), 201) << registered;
  EXPECT_EQ(json::parse(bodyOf(registered))["data"]["accessToken"].get<std::string>().size(), 43u);

  // "Expect: 100-continue": the interim answer comes before the body is sent.
  const std::string auth = json{{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}}.dump();
  wire.send(
      "POST /v1/device/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(auth.size()) + "\r\n\r\n");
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
  big.send(
      "POST /v1/device/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string refused = big.answer();
  EXPECT_EQ(statusOf(refused), 413) << refused;
  EXPECT_EQ(json::parse(bodyOf(refused))["error"]["code"], "PAYLOAD_TOO_LARGE");
}

}  // namespace
}  // namespace veldra::service::testing
