// Text rules shared by the content parsers, the catalog and the search: UTF-8
// decoding as the page's TextDecoder does it, the page's white space, hash53 ids,
// the page's number and JSON string forms, and its lower-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldra::content::text {

// The text of UTF-8 bytes as TextDecoder("utf-8") gives it, re-encoded: each
// invalid sequence (maximal subpart) becomes U+FFFD. Returns false and leaves
// `bytes` alone when they are valid already (the usual case: nothing copied).
bool repairUtf8(std::string& bytes);

// UTF-16 bytes (little or big endian, leading byte-order mark dropped) as UTF-8;
// unpaired surrogates and an odd last byte become U+FFFD, as TextDecoder does.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian);

// Decodes the code point starting at s[i] of valid UTF-8; sets `length` to its bytes.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length);
// Start of the code point that ends just before s[end] (end > 0) of valid UTF-8.
std::size_t previousStart(std::string_view s, std::size_t end);
void appendUtf8(std::string& out, char32_t cp);

// White space that String.prototype.trim removes (and /\s/ matches).
bool isJsSpace(char32_t cp);
// s without leading and trailing white space, as String.prototype.trim.
std::string_view trim(std::string_view s);

// cyrb53 (seed 0) of the UTF-16 code units of `s`, as 14 lower-case hex digits.
void appendHash53(std::string& out, std::string_view s);
std::string hash53(std::string_view s);

// The number as String(n) writes it; non-finite numbers as JSON.stringify does ("null").
void appendJsonNumber(std::string& out, double n);

// Letter or digit (\p{L} or \p{N}).
bool isLetterOrDigit(char32_t cp);
// String.prototype.toLowerCase of valid UTF-8, appended to `out`.
void appendLower(std::string& out, std::string_view s);
bool isAscii(std::string_view s);

}  // namespace veldra::content::text
