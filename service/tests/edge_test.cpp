// The server's edge as an outsider meets it: bodies however framed, slow and
// greedy clients, malformed framing, ranges, log lines, numbers, media types
// and the files the server leaves on disk.
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "support.h"
#include "wire.h"

namespace veldra::service::testing {
namespace {

const std::string kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kNowhere = "GET /v1/nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Builds the JSON body that registers device n from its code and key. The same values are used
// later to test whether device n can sign in, which is how the tests show that a refused
// registration stored nothing.
std::string registerBody(int n) { return json{{"deviceCode", deviceCode(n)}, {"deviceKey", deviceKey(n)}}.dump(); }

// Sets Content-Length to the body's exact byte count. Each entry in `headers` must already end in
// CRLF, because it is joined straight onto the Host line.
std::string rawPost(const std::string& path, const std::string& headers, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Parses without throwing, so a body that is not JSON becomes a discarded value. That case, or an
// object with no "error" member, returns an empty code, and a bad answer then shows up as a failed
// comparison rather than an exception.
std::string errorCode(const std::string& answer) {
  const json body = json::parse(bodyOf(answer), nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
}

// Frames `data` as one chunk: its size in lowercase hex, CRLF, the data, then CRLF. For example,
// 16 * 1024 bytes gives the size line "4000".
std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + data + "\r\n";
}

// `data` as a gzip member made of one stored (uncompressed) deflate block.
std::string gzipStored(const std::string& data) {
  // Computes a bitwise, reflected CRC-32 over the data. `0u - (crc & 1u)` is all ones when the low
  // bit is set and zero otherwise, so the polynomial is XORed in only on those bits.
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  // Writes 16-bit and 32-bit values least significant byte first, the byte order the gzip framing
  // uses.
  const auto le16 = [](std::size_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
  const auto le32 = [](std::uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
  };
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += '\x01';
  // Writes the stored block's length followed by its ones' complement, each as 16 bits. le16 keeps
  // only the low 16 bits, so this helper is only correct for data under 65536 bytes.
  out += le16(data.size()) + le16(~data.size() & 0xffff) + data;
  // Ends the member with the CRC and then the uncompressed size.
  out += le32(crc) + le32(static_cast<std::uint32_t>(data.size()));
  return out;
}

using Edge = ServiceFixture;

TEST_F(Edge, BodiesAreCappedHoweverTheyAreFramed) {
  const std::string json = "Content-Type: application/json\r\n";

  // A chunked body within the limit is an ordinary body.
  Wire small(server_->port());
  const std::string body = registerBody(1);
  // Splits the body after 7 bytes into two chunks, then ends it with the zero-size chunk.
  small.send("POST /v1/device/register HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n" +
             chunk(body.substr(0, 7)) + chunk(body.substr(7)) + "0\r\n\r\n");
  EXPECT_EQ(statusOf(small.answer()), 201);

  // A chunked body that never ends is refused once it passes the limit,
  // and the connection closed: the rest is never read into memory.
  Wire endless(server_->port());
  endless.send("POST /v1/device/register HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json +
               "Transfer-Encoding: chunked\r\n\r\n");
  const std::string piece = chunk(std::string(16 * 1024, ' '));
  // The loop keeps sending while the running count is at most the limit. By the time it stops,
  // more than maxRequestBytes of chunk data has been offered, so the server must refuse rather
  // than wait for the end.
  for (std::size_t sent = 0; sent <= config_.maxRequestBytes; sent += 16 * 1024) endless.send(piece);
  const std::string refused = endless.answer();
  EXPECT_EQ(statusOf(refused), 413) << refused;
  EXPECT_EQ(errorCode(refused), "PAYLOAD_TOO_LARGE");
  EXPECT_TRUE(endless.closedWithin(3000));

  // One chunk announcing more than the limit is refused before its data.
  Wire huge(server_->port());
  huge.send("POST /v1/device/register HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json +
            "Transfer-Encoding: chunked\r\n\r\nC800000\r\n");
  EXPECT_EQ(statusOf(huge.answer()), 413);

  // Compressed bodies are refused whatever they would unpack to (this one
  // is a valid registration).
  Wire zipped(server_->port());
  // The gzip body would unpack to a valid registration for device 2. The sign-in attempt below
  // returns 401, which shows the body was never unpacked and acted on.
  zipped.send(rawPost("/v1/device/register", json + "Content-Encoding: gzip\r\n", gzipStored(registerBody(2))));
  const std::string unzipped = zipped.answer();
  EXPECT_EQ(statusOf(unzipped), 415) << unzipped;
  EXPECT_EQ(errorCode(unzipped), "UNSUPPORTED_ENCODING");
  EXPECT_EQ(post("/device/auth", {{"deviceCode", deviceCode(2)}, {"deviceKey", deviceKey(2)}}).status, 401);
}

TEST_F(Edge, SlowClientsDoNotStarveOthers) {
  // Far more half-sent requests than the server has worker threads (8).
  std::vector<std::unique_ptr<Wire>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<Wire>(server_->port()));
    // Each request stops in the middle of a header line, so the server keeps waiting for the rest
    // of it.
    ASSERT_TRUE(slow.back()->send("GET /v1/health HTTP/1.1\r\nX-Slow: "));
  }
  // A fresh client is answered while they are all still connected (they
  // have 5 s to finish their requests).
  Wire fresh(server_->port());
  fresh.send(kHealth);
  EXPECT_EQ(statusOf(fresh.answer(3000)), 200);
  // A zero wait only checks that none of the slow connections has been closed yet.
  for (const auto& w : slow) EXPECT_FALSE(w->closedWithin(0));

  // A request that does not arrive whole in time is answered 408 and closed.
  slow.clear();
  config_.requestTimeoutSeconds = 1;
  stopServer();
  startServer();
  Wire late(server_->port());
  late.send("GET /v1/health HTTP/1.1\r\nX-Slow: ");
  // Waits up to 5 s, well beyond the one-second timeout, so the 408 has time to arrive.
  const std::string answer = late.answer(5000);
  EXPECT_EQ(statusOf(answer), 408) << answer;
  EXPECT_EQ(errorCode(answer), "REQUEST_TIMEOUT");
  EXPECT_TRUE(late.closedWithin(1000));
}

TEST_F(Edge, ConnectionsAreCappedPerClientAndInTotal) {
  config_.maxConnectionsPerClient = 2;
  config_.maxConnections = 3;
  stopServer();
  startServer();

  // Each kept open by an answered keep-alive request.
  const auto open = [&](const char* from) {
    auto w = std::make_unique<Wire>(server_->port(), from);
    w->send(kHealth);
    const int status = statusOf(w->answer());
    return std::pair{std::move(w), status};
  };
  auto [a1, s1] = open("127.0.0.1");
  auto [a2, s2] = open("127.0.0.1");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(s2, 200);

  Wire third(server_->port(), "127.0.0.1");
  const std::string refused = third.answer();
  EXPECT_EQ(statusOf(refused), 503) << refused;
  EXPECT_EQ(errorCode(refused), "TOO_MANY_CONNECTIONS");
  EXPECT_TRUE(third.closedWithin(1000));

  // Another address still gets in, until the total is reached.
  auto [b1, t1] = open("127.0.0.2");
  EXPECT_EQ(t1, 200);
  // With a1, a2 and b1 open, the total cap of 3 is reached, so even a new address is refused.
  Wire fourth(server_->port(), "127.0.0.3");
  EXPECT_EQ(statusOf(fourth.answer()), 503);

  // A closed connection frees its place.
  a1.reset();
  a2.reset();
  bool answered = false;
  // The server may notice the closes only after a delay, so the test retries up to 50 times before
  // failing.
  for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
    Wire retry(server_->port(), "127.0.0.1");
    retry.send(kHealth);
    answered = statusOf(retry.answer()) == 200;
  }
  EXPECT_TRUE(answered);
}

TEST_F(Edge, FramingErrorsAreAnsweredOnceThenTheConnectionCloses) {
  // The header line is over 20 KiB long, and its expected answer is 431 rather than 400.
  const std::string longLine = "X-Long: " + std::string(20 * 1024, 'a') + "\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"malformed request line", "GET  /v1/health HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"request smuggled as the body of a malformed one",
       "GET /v1/health extra HTTP/1.1\r\nContent-Length: " + std::to_string(kNowhere.size()) + "\r\n\r\n" + kNowhere,
       400},
      {"unknown version", "GET /v1/health HTTP/1.7\r\nHost: x\r\n\r\n", 400},
      {"bare line feeds", "GET /v1/health HTTP/1.1\nHost: x\n\n", 400},
      {"bare line feed in a header", "GET /v1/health HTTP/1.1\r\nHost: x\nX-A: b\r\n\r\n", 400},
      {"folded header", "GET /v1/health HTTP/1.1\r\nHost: x\r\n  y\r\n\r\n", 400},
      {"space before the colon", "GET /v1/health HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"over-long header line", "GET /v1/health HTTP/1.1\r\n" + longLine + "\r\n", 431},
      {"two Content-Length",
       "POST /v1/device/auth HTTP/1.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 0\r\nContent-Length: " +
           std::to_string(kNowhere.size()) + "\r\n\r\n",
       400},
      {"two equal Content-Length", "POST /v1/device/auth HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
       400},
      {"Content-Length list", "POST /v1/device/auth HTTP/1.1\r\nContent-Length: 0, 0\r\n\r\n", 400},
      {"Content-Length and chunked",
       "POST /v1/device/auth HTTP/1.1\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"unknown transfer coding", "POST /v1/device/auth HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {"malformed chunk size",
       "POST /v1/device/auth HTTP/1.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire(server_->port());
    // Whatever follows the faulty request must never run as a request.
    wire.send(c.request + kNowhere);
    const std::string first = wire.answer();
    EXPECT_EQ(statusOf(first), c.status) << first;
    EXPECT_NE(first.find("Connection: close"), std::string::npos) << first;
    EXPECT_TRUE(wire.closedWithin(3000));
    EXPECT_EQ(wire.answer(100), "");
  }
  // The server is still fine.
  Wire after(server_->port());
  after.send(kHealth);
  EXPECT_EQ(statusOf(after.answer()), 200);
}

TEST_F(Edge, JsonAnswersIgnoreRange) {
  const std::string token = signIn(1);
  std::string ranges = "bytes=0-0";
  // Builds 1500 one-byte ranges: "0-0" through "1499-1499".
  for (int i = 1; i < 1500; ++i) ranges += "," + std::to_string(i) + "-" + std::to_string(i);
  for (const std::string& range : {std::string("bytes=0-3"), ranges}) {
    for (const std::string& path : {std::string("/v1/health"), std::string("/v1/device/playlists")}) {
      // Only the first 12 characters of the range go into the trace, because the long range list
      // would otherwise flood the output.
      SCOPED_TRACE(path + " " + range.substr(0, 12));
      Wire wire(server_->port());
      wire.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nRange: " + range + "\r\n\r\n");
      const std::string answer = wire.answer();
      EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
      const json body = json::parse(bodyOf(answer), nullptr, false);
      EXPECT_TRUE(body.is_object() && body.value("ok", false)) << answer.substr(0, 300);
    }
  }
}

TEST_F(Edge, LoggedRequestTextCannotForgeLines) {
  Wire wire(server_->port());
  // The path carries a percent-encoded line feed, carriage return and escape, plus text that looks
  // like a log entry. Each log line must contain none of these raw characters, none may start with
  // the forged text, and the escaped form must appear.
  wire.send("GET /v1/x%0Aregistered%20device%20VLD-FAKE00%0D%1B[2J HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(statusOf(wire.answer()), 404);
  bool logged = false;
  for (const auto& line : logLines()) {
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    EXPECT_NE(line.rfind("registered device", 0), 0u) << line;
    if (line.find("\\nregistered device VLD-FAKE00\\r\\x1B[2J") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged) << "the request's line is missing from the log";
}

TEST_F(Edge, IntegersOutsideTheColumnRangeAreRefused) {
  const std::string token = signIn(1);
  // The values are: past the unsigned 64-bit range, one more than the largest value accepted at
  // the end of this test, negative, fractional, exponent form, and a string.
  for (const char* value : {"18446744073709551615", "9223372036854775808", "-1", "1.5", "1e3", "\"7\""}) {
    SCOPED_TRACE(value);
    const std::string body = std::string(R"({"appVersionCode": )") + value + "}";
    const auto r = send("PATCH", "/device/info", body, token);
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_EQ(r.code(), "VALIDATION_FAILED");
    EXPECT_EQ(r.body["error"].value("field", ""), "appVersionCode");
    json reg = json::parse(registerBody(2));
    // The same value is also refused when it arrives inside a registration body.
    reg["appVersionCode"] = json::parse(value);
    EXPECT_EQ(post("/device/register", reg).status, 400);
  }
  EXPECT_EQ(send("PATCH", "/device/info", R"({"appVersionCode": 9223372036854775807})", token).status, 200);
  EXPECT_EQ(send("PATCH", "/device/info", R"({"appVersionCode": 0})", token).status, 200);
}

TEST_F(Edge, BodiesMustBeJsonAndNoCorsHeadersAreSent) {
  const std::string body = registerBody(1);
  for (const std::string& type : {std::string("text/plain\r\n"), std::string("application/x-www-form-urlencoded\r\n"),
                                  std::string("multipart/form-data; boundary=x\r\n"), std::string("")}) {
    SCOPED_TRACE(type);
    Wire wire(server_->port());
    wire.send(rawPost("/v1/device/register", type.empty() ? "" : "Content-Type: " + type, body));
    const std::string answer = wire.answer();
    EXPECT_EQ(statusOf(answer), 415) << answer;
    EXPECT_EQ(errorCode(answer), "UNSUPPORTED_MEDIA_TYPE");
  }
  // Nothing was registered by the refused requests.
  EXPECT_EQ(post("/device/auth", {{"deviceCode", deviceCode(1)}, {"deviceKey", deviceKey(1)}}).status, 401);

  Wire wire(server_->port());
  wire.send(rawPost("/v1/device/register",
                    "Origin: http://evil.example\r\nContent-Type: Application/JSON; charset=utf-8\r\n", body));
  const std::string answer = wire.answer();
  EXPECT_EQ(statusOf(answer), 201) << answer;
  EXPECT_EQ(answer.find("Access-Control"), std::string::npos) << answer;
}

TEST_F(Edge, MissingKeyFileIsReportedWithoutWritingOne) {
  ASSERT_EQ(get("/health").status, 200);
  stopServer();
  // The key file sits beside the database, with ".key" added to its path.
  const auto keyFile = std::filesystem::path(config_.databasePath.string() + ".key");
  ASSERT_TRUE(std::filesystem::remove(keyFile));
  // Starting directly, without the fixture, lets the test inspect the failure. The error must name
  // the key file and say "missing", and no new file may be created.
  auto started = Server::start(config_);
  EXPECT_FALSE(started);
  EXPECT_NE(started.error().find(keyFile.string()), std::string::npos) << started.error();
  EXPECT_NE(started.error().find("missing"), std::string::npos) << started.error();
  EXPECT_FALSE(std::filesystem::exists(keyFile));
}

TEST_F(Edge, DatabaseFilesAreTheOwnersAlone) {
  const auto mode = [](const std::string& file) {
    struct stat st {};
    // Keeps only the permission bits. The result is -1 when the file cannot be stat'ed, so a
    // missing file fails the 0600 check.
    return ::stat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  const std::string db = config_.databasePath.string();
  ASSERT_FALSE(signIn(1).empty());  // something written, so the write-ahead log exists
  for (const char* suffix : {"", "-wal"}) EXPECT_EQ(mode(db + suffix), 0600) << suffix;

  stopServer();
  // Loosens both files while the server is stopped. Restarting must set them back to 0600 and log
  // at least one line starting with "warning: " followed by the database path.
  for (const char* suffix : {"", "-wal"}) ::chmod((db + suffix).c_str(), 0644);
  startServer();
  for (const char* suffix : {"", "-wal"}) EXPECT_EQ(mode(db + suffix), 0600) << suffix;
  int warnings = 0;
  for (const auto& line : logLines()) warnings += line.rfind("warning: " + db, 0) == 0 ? 1 : 0;
  EXPECT_GE(warnings, 1);
}

}  // namespace
}  // namespace veldra::service::testing
