// The pieces whose faults would not show in an HTTP answer: sealing, PIN
// hashes, address checks, dates and JSON text.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "config.h"
#include "crypto.h"
#include "json_text.h"
#include "store.h"
#include "validate.h"

namespace veldra::service {
namespace {

// The configuration's "database" is a path relative to the file's folder, or
// a PostgreSQL URI taken as written.
TEST(Config, DatabaseIsAPathOrAPostgresUri) {
  // The process id in the folder name keeps two runs of this test program on one machine from
  // sharing, and deleting, the same files.
  const auto dir = std::filesystem::temp_directory_path() / ("veldra-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::string database;
    std::string expected;
  } cases[] = {
      {"service.db", (dir / "service.db").string()},
      {"/var/lib/veldra/service.db", "/var/lib/veldra/service.db"},
      {"postgresql://veldra@/veldra?host=/run/postgresql", "postgresql://veldra@/veldra?host=/run/postgresql"},
      {"postgres://db.internal:5433/veldra", "postgres://db.internal:5433/veldra"},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // applyConfigFile reads it, and each case overwrites the last.
    std::ofstream(dir / "c.json") << nlohmann::json{{"database", c.database}, {"databasePool", 3}}.dump();
    Config config;
    // A std::nullopt result means the file was accepted; the next check reads the resolved path
    // back from the Config.
    EXPECT_EQ(applyConfigFile(dir / "c.json", config), std::nullopt);
    EXPECT_EQ(config.databasePath.string(), c.expected);
    EXPECT_EQ(config.databasePoolSize, 3);
    // Only the two cases that begin with "postgres" must be seen as URIs; the two file paths must
    // not.
    EXPECT_EQ(isPostgresUri(config.databasePath.string()), c.database.rfind("postgres", 0) == 0);
  }
  // A pool size of zero must be refused, shown by a result that is not std::nullopt.
  std::ofstream(dir / "c.json") << R"({"databasePool": 0})";
  Config config;
  EXPECT_NE(applyConfigFile(dir / "c.json", config), std::nullopt);
  std::filesystem::remove_all(dir);
}

// The two keys differ only in their first byte, which is enough to show that the key takes part in
// opening.
TEST(Crypto, SealedDataOpensOnlyWithItsKeyAndContext) {
  crypto::Key key{}, other{};
  key[0] = 1;
  other[0] = 2;
  const auto blob = crypto::seal(key, "secret text", "playlist:a");
  EXPECT_EQ(crypto::open(key, blob, "playlist:a"), "secret text");
  EXPECT_FALSE(crypto::open(other, blob, "playlist:a"));
  EXPECT_FALSE(crypto::open(key, blob, "playlist:b"));
  auto tampered = blob;
  // Flipping the lowest bit of one byte in the middle must make open() fail rather than return
  // altered text.
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(crypto::open(key, tampered, "playlist:a"));
  // Cutting the blob to its first 20 bytes checks that short input is refused.
  EXPECT_FALSE(crypto::open(key, crypto::Bytes(blob.begin(), blob.begin() + 20), "playlist:a"));
  // Fresh nonce every time.
  EXPECT_NE(crypto::seal(key, "secret text", "playlist:a"), blob);
}

TEST(Crypto, PinHashes) {
  const auto stored = crypto::hashPin("1234", 1000);
  // The stored text starts with the algorithm and iteration count, separated by '$', and is
  // followed by further '$'-separated fields.
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_TRUE(crypto::verifyPin("1234", stored));
  EXPECT_FALSE(crypto::verifyPin("1235", stored));
  EXPECT_FALSE(crypto::verifyPin("", stored));
  EXPECT_NE(crypto::hashPin("1234", 1000), stored);  // salted
  // Broken stored forms: an empty string, no separators, missing fields, a non-numeric or zero
  // iteration count, a non-hex field and an unknown algorithm; each must fail rather than throw.
  for (const char* broken : {"", "1234", "pbkdf2-sha256$", "pbkdf2-sha256$x$00$00", "pbkdf2-sha256$0$00$00",
                             "pbkdf2-sha256$10$zz$00", "sha1$1$00$00"}) {
    EXPECT_FALSE(crypto::verifyPin("1234", broken)) << broken;
  }
}

TEST(Validate, HttpAddresses) {
  for (const char* good : {"http://a", "https://a.example/x.m3u?x=1#f", "HTTP://A.EXAMPLE:8080", "http://[::1]:80/",
                           "http://10.0.0.1/get.php?username=u&password=p"}) {
    EXPECT_TRUE(validate::httpAddress(good)) << good;
  }
  // Among the refused forms: schemes other than http and https, no scheme, user info, port 0 or
  // 65536 (above the 16-bit range), a port that is not a number, whitespace in the host and a
  // malformed IPv6 literal.
  for (const char* bad : {"", "http://", "http:///x", "ftp://a", "file:///etc/passwd", "a.example", "//a.example",
                          "http://u:p@a.example", "http://u@a.example", "http://a.example:0", "http://a.example:x",
                          "http://a b", "http://a\tb", "http://[zz]/", "http://a.example:65536"}) {
    EXPECT_FALSE(validate::httpAddress(bad)) << bad;
  }
}

TEST(Dates, IsoTextRoundTrip) {
  EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00.000Z");
  // The argument is in milliseconds: 1,800,000,000 seconds after the epoch is 2027-01-15 08:00:00,
  // and the remaining 123 ms appear as ".123".
  EXPECT_EQ(isoTime(1'800'000'000'123), "2027-01-15T08:00:00.123Z");
  // The list includes a leap day and year 0001, which lies long before the epoch and so needs a
  // negative time value.
  for (const char* text : {"2027-01-15T08:00:00.123Z", "2024-02-29T23:59:59.000Z", "1999-12-31T23:59:59.999Z",
                           "0001-01-01T00:00:00.000Z"}) {
    const auto t = parseIsoTime(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(isoTime(*t), text);
  }
  // A date alone parses as midnight UTC of that day.
  EXPECT_EQ(parseIsoTime("2027-01-15"), parseIsoTime("2027-01-15T00:00Z"));
  // Refused inputs include a leap day in a non-leap year, an hour of 25, a missing "Z", an offset
  // and a space in place of "T".
  for (const char* bad : {"", "2027", "2027-13-01", "2023-02-29", "2027-01-15T25:00Z", "2027-01-15T08:00",
                          "2027-01-15T08:00:00+01:00", "2027-01-15 08:00Z", "soon"}) {
    EXPECT_FALSE(parseIsoTime(bad)) << bad;
  }
}

TEST(Crypto, DigestMatchesTheHashStoredForTokens) {
  for (const std::string& text : {std::string(), std::string("abc"), std::string(1000, 'x')}) {
    const auto digest = crypto::sha256Digest(text);
    EXPECT_EQ(crypto::Bytes(digest.begin(), digest.end()), crypto::sha256(text)) << text.size();
  }
  EXPECT_EQ(crypto::hex(crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The text must be what nlohmann::json::dump() makes of the same values.
TEST(JsonText, WritesWhatTheJsonLibraryWrites) {
  const auto dumped = [](const nlohmann::json& j) {
    // Non-ASCII text is written raw (ensure_ascii false), and invalid UTF-8 becomes U+FFFD, so
    // appendJsonString must handle the malformed sequences below the same way.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string everyAscii;
  // Covers every control character from 0 to 31 and 127, each of which needs an escape.
  for (int c = 0; c < 128; ++c) everyAscii += static_cast<char>(c);
  for (const std::string& s :
       {std::string(), std::string("plain"), std::string("Robert'); DROP TABLE playlists;--"),
        std::string("quote \" back \\ slash / tab\t nl\n"), everyAscii,
        std::string("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), std::string("\xc0\xaf overlong"),
        std::string("\xed\xa0\x80 surrogate"), std::string("\xf4\x90\x80\x80 too high"), std::string("cut \xe2\x82"),
        std::string("\xff\xfe"), std::string("nul \0 inside", 12)}) {
    std::string out;
    appendJsonString(out, s);
    // The failure message prints the expected text with non-ASCII characters escaped, so a
    // mismatch can be read.
    EXPECT_EQ(out, dumped(s)) << nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }

  JsonText t;
  t.beginObject().key("ok").boolean(true).key("data").beginObject().key("list").beginArray();
  // −9,007,199,254,740,993 is −(2^53 + 1), which a double cannot hold exactly, so this checks that
  // integers are written without passing through floating point.
  t.beginObject().key("n").integer(-9'007'199'254'740'993).key("none").null().endObject();
  t.beginObject().key("s").str("x").key("f").boolean(false).endObject();
  t.endArray().key("empty").beginArray().endArray().key("max").integer(INT64_MAX).endObject().endObject();
  // ordered_json keeps keys in insertion order, which matches the order JsonText writes them;
  // plain json would sort the keys.
  const nlohmann::ordered_json expected = {
      {"ok", true},
      {"data",
       {{"list", {{{"n", -9'007'199'254'740'993}, {"none", nullptr}}, {{"s", "x"}, {"f", false}}}},
        {"empty", nlohmann::json::array()},
        {"max", INT64_MAX}}}};
  EXPECT_EQ(t.text(), expected.dump());
}

}  // namespace
}  // namespace veldra::service
