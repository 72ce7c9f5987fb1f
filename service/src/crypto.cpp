/*
 * Provides the service's primitives on OpenSSL: random bytes, lowercase hex and unpadded base64url
 * text, SHA-256, constant-time comparison, PBKDF2-SHA256 PIN hashes kept as self-describing
 * strings, and AES-256-GCM sealing bound to a context string. A sealed blob is a version byte, a
 * 12-byte nonce, the ciphertext and a 16-byte tag, and open() reverses seal() only with the same
 * key and context. Keys are 32 bytes stored as 64 hex digits; loadOrCreateKey makes the file when
 * it is missing, loadKey requires it, and both parse through parseKey. A failing random source,
 * hash or cipher throws, while malformed input yields nullopt or false.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veldra::service::crypto {

namespace {

// Leading byte of every sealed blob; open() refuses any other value.
constexpr std::uint8_t kBlobVersion = 1;
// With the version byte these make 29 bytes of overhead, the smallest blob open() accepts.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Lets unique_ptr free the cipher context on every return and throw path of seal() and open().
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Derives 32 bytes with HMAC-SHA256 over `rounds` iterations; an OpenSSL failure throws instead of
// returning a partial result.
Bytes pbkdf2(std::string_view pin, const Bytes& salt, int rounds) {
  Bytes out(32);
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()), rounds,
                        EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

}  // namespace

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  // A zero count skips RAND_bytes and returns an empty vector.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return out;
}

std::string base64url(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Unpadded length is four characters per three bytes rounded up: 32 bytes give (128 + 2) / 3 =
  // 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Each full group of three bytes is packed into 24 bits and split into four 6-bit alphabet
  // indices.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // The tail gets no '=' padding: one leftover byte yields two characters, two leftover bytes
  // yield three.
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<Bytes> fromHex(std::string_view text) {
  // Odd length or any non-hex character gives nullopt; both letter cases are accepted, and empty
  // text gives empty bytes.
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

Bytes sha256(std::string_view data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

// Unlike sha256(), fills a fixed-size Digest and throws unless the reported length equals its
// size.
Digest sha256Digest(std::string_view data) {
  // Runs for every signed-in request: the digest is looked up once per
  // process and each thread keeps its own context, instead of both being
  // made anew for every hash.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  // thread_local keeps concurrent threads off a shared context; DigestInit_ex resets it on each
  // call.
  thread_local Context context;
  Digest out;
  unsigned int length = 0;
  if (!md || !context.ctx || EVP_DigestInit_ex(context.ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(context.ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.ctx, out.data(), &length) != 1 || length != out.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

// Differing sizes return false at once, so only the comparison of contents runs in constant time.
bool equalConstantTime(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Produces "pbkdf2-sha256$ROUNDS$SALT$HASH" with 32 hex digits of salt and 64 of hash; the fresh
// salt makes equal PINs hash differently.
std::string hashPin(std::string_view pin, int rounds) {
  const Bytes salt = randomBytes(16);
  return "pbkdf2-sha256$" + std::to_string(rounds) + "$" + hex(salt) + "$" + hex(pbkdf2(pin, salt, rounds));
}

bool verifyPin(std::string_view pin, std::string_view stored) {
  constexpr std::string_view kPrefix = "pbkdf2-sha256$";
  if (stored.substr(0, kPrefix.size()) != kPrefix) return false;
  stored.remove_prefix(kPrefix.size());
  // d1 ends the rounds field and d2 ends the salt; everything after d2 is the expected hash.
  const auto d1 = stored.find('$');
  if (d1 == std::string_view::npos) return false;
  const auto d2 = stored.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  int rounds = 0;
  for (const char c : stored.substr(0, d1)) {
    // Checking before multiplying keeps the value within int: at most 100000000 * 10 + 9, just
    // over one billion.
    if (c < '0' || c > '9' || rounds > 100000000) return false;
    rounds = rounds * 10 + (c - '0');
  }
  const auto salt = fromHex(stored.substr(d1 + 1, d2 - d1 - 1));
  const auto expected = fromHex(stored.substr(d2 + 1));
  // An empty or all-zero rounds field leaves rounds at 0 and is rejected here.
  if (rounds < 1 || !salt || !expected) return false;
  // Recomputes with the stored rounds and salt, so hashes made with other iteration counts still
  // verify.
  return equalConstantTime(pbkdf2(pin, *salt, rounds), *expected);
}

// The context is authenticated as additional data but not stored, so open() must be given the same
// string.
Bytes seal(const Key& key, std::string_view plaintext, std::string_view context) {
  const Bytes nonce = randomBytes(kNonceBytes);
  // For example, a 5-byte plaintext gives 1 + 12 + 5 + 16 = 34 bytes.
  Bytes out(1 + kNonceBytes + plaintext.size() + kTagBytes);
  out[0] = kBlobVersion;
  std::memcpy(out.data() + 1, nonce.data(), kNonceBytes);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM ciphertext is as long as the plaintext, so the tag is written right after body +
  // plaintext.size().
  std::uint8_t* body = out.data() + 1 + kNonceBytes;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plaintext.size()) != 1) {
    throw std::runtime_error("encryption failed");
  }
  return out;
}

std::optional<std::string> open(const Key& key, const Bytes& blob, std::string_view context) {
  // Anything shorter than the fixed overhead or with another version byte is rejected before any
  // field is read.
  if (blob.size() < 1 + kNonceBytes + kTagBytes || blob[0] != kBlobVersion) return std::nullopt;
  const std::size_t n = blob.size() - 1 - kNonceBytes - kTagBytes;
  const std::uint8_t* nonce = blob.data() + 1;
  const std::uint8_t* body = nonce + kNonceBytes;
  Bytes tag(body + n, body + n + kTagBytes);
  std::string out(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag is set before DecryptFinal, which fails on a wrong key, wrong context or any altered
  // byte; then nullopt is returned and the decrypted bytes are discarded.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, body, static_cast<int>(n)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<Key> loadOrCreateKey(const std::filesystem::path& file, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    const Bytes fresh = randomBytes(32);
    const std::string text = hex(fresh) + "\n";
#ifndef _WIN32
    // O_EXCL fails rather than overwrite a file that appeared meanwhile; mode 0600 passes the
    // permission check applied on later reads.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot create key file " + file.string() + ": " + std::strerror(errno);
      return std::nullopt;
    }
    // fsync before the key is returned; a failed write removes the partial file so a later start
    // does not read a broken key.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      std::filesystem::remove(file, ec);
      error = "cannot write key file " + file.string();
      return std::nullopt;
    }
#else
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      error = "cannot write key file " + file.string();
      return std::nullopt;
    }
#endif
    Key key{};
    std::memcpy(key.data(), fresh.data(), key.size());
    return key;
  }
#ifndef _WIN32
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    error = "cannot read key file " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Any group or other permission bit refuses the file, e.g. mode 0644.
  if ((st.st_mode & 077) != 0) {
    error = "key file " + file.string() + " is accessible to other users (chmod 600 it)";
    return std::nullopt;
  }
#endif
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in) {
    error = "cannot read key file " + file.string();
    return std::nullopt;
  }
  const auto key = parseKey(buffer.str());
  if (!key) error = "key file " + file.string() + " does not hold 64 hex digits";
  return key;
}

std::optional<Key> parseKey(std::string_view text) {
  // Surrounding whitespace is trimmed, so the newline written by loadOrCreateKey is accepted;
  // exactly 32 bytes are required.
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  text = first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
  const auto bytes = fromHex(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Key key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

// Reports a missing file instead of creating one, then reuses loadOrCreateKey's permission check
// and parsing.
std::optional<Key> loadKey(const std::filesystem::path& file, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    error = "no key file at " + file.string();
    return std::nullopt;
  }
  return loadOrCreateKey(file, error);
}

}  // namespace veldra::service::crypto
