// Hashing, random numbers and encryption for the service, over OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldra::service::crypto {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

// Cryptographically random bytes. Throws std::runtime_error when the system's
// random source fails (nothing safe can be done without it).
Bytes randomBytes(std::size_t count);
std::string base64url(const Bytes& bytes);  // without "=" padding
std::string hex(const Bytes& bytes);
std::optional<Bytes> fromHex(std::string_view text);

Bytes sha256(std::string_view data);
Digest sha256Digest(std::string_view data);  // the same hash, without allocating
// Compares in time that depends only on the lengths.
bool equalConstantTime(const Bytes& a, const Bytes& b);

// PIN hashes: "pbkdf2-sha256$<rounds>$<salt hex>$<hash hex>", salt of 16 bytes.
std::string hashPin(std::string_view pin, int rounds);
// False for a wrong PIN and for a stored text that is not such a hash.
bool verifyPin(std::string_view pin, std::string_view stored);

// AES-256-GCM. Blob layout: version byte 1, 12-byte nonce, ciphertext,
// 16-byte tag. `context` is authenticated but not stored (it binds a blob to
// its row, so that a blob copied to another row does not open).
Bytes seal(const Key& key, std::string_view plaintext, std::string_view context);
std::optional<std::string> open(const Key& key, const Bytes& blob, std::string_view context);

// Reads the key file (64 hex digits, surrounding white space ignored), or
// creates it with a fresh random key and owner-only permissions when it does
// not exist. On POSIX systems a key file readable or writable by group or
// others is refused. Failure: nullopt with `error` set.
std::optional<Key> loadOrCreateKey(const std::filesystem::path& file, std::string& error);
// The same, but a missing file is an error: for keys that an operator
// provides (shared by several instances), never made by one of them.
std::optional<Key> loadKey(const std::filesystem::path& file, std::string& error);
// 64 hex digits, surrounding white space ignored.
std::optional<Key> parseKey(std::string_view text);

}  // namespace veldra::service::crypto
