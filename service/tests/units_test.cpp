// The pieces whose faults would not show in an HTTP answer: sealing, PIN
// hashes, address checks and dates.
#include <gtest/gtest.h>

#include "crypto.h"
#include "store.h"
#include "validate.h"

namespace veldra::service {
namespace {

TEST(Crypto, SealedDataOpensOnlyWithItsKeyAndContext) {
  crypto::Key key{}, other{};
  key[0] = 1;
  other[0] = 2;
  const auto blob = crypto::seal(key, "secret text", "playlist:a");
  EXPECT_EQ(crypto::open(key, blob, "playlist:a"), "secret text");
  EXPECT_FALSE(crypto::open(other, blob, "playlist:a"));
  EXPECT_FALSE(crypto::open(key, blob, "playlist:b"));
  auto tampered = blob;
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(crypto::open(key, tampered, "playlist:a"));
  EXPECT_FALSE(crypto::open(key, crypto::Bytes(blob.begin(), blob.begin() + 20), "playlist:a"));
  // Fresh nonce every time.
  EXPECT_NE(crypto::seal(key, "secret text", "playlist:a"), blob);
}

TEST(Crypto, PinHashes) {
  const auto stored = crypto::hashPin("1234", 1000);
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_TRUE(crypto::verifyPin("1234", stored));
  EXPECT_FALSE(crypto::verifyPin("1235", stored));
  EXPECT_FALSE(crypto::verifyPin("", stored));
  EXPECT_NE(crypto::hashPin("1234", 1000), stored);  // salted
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
  for (const char* bad : {"", "http://", "http:///x", "ftp://a", "file:///etc/passwd", "a.example", "//a.example",
                          "http://u:p@a.example", "http://u@a.example", "http://a.example:0", "http://a.example:x",
                          "http://a b", "http://a\tb", "http://[zz]/", "http://a.example:65536"}) {
    EXPECT_FALSE(validate::httpAddress(bad)) << bad;
  }
}

TEST(Dates, IsoTextRoundTrip) {
  EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoTime(1'800'000'000'123), "2027-01-15T08:00:00.123Z");
  for (const char* text : {"2027-01-15T08:00:00.123Z", "2024-02-29T23:59:59.000Z"}) {
    const auto t = parseIsoTime(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(isoTime(*t), text);
  }
  EXPECT_EQ(parseIsoTime("2027-01-15"), parseIsoTime("2027-01-15T00:00Z"));
  for (const char* bad : {"", "2027", "2027-13-01", "2023-02-29", "2027-01-15T25:00Z", "2027-01-15T08:00",
                          "2027-01-15T08:00:00+01:00", "2027-01-15 08:00Z", "soon"}) {
    EXPECT_FALSE(parseIsoTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace veldra::service
