/*
 * Turns raw playlist bytes into valid UTF-8 and supplies the text helpers the content code shares:
 * code point decoding and encoding, JavaScript-style white-space trimming, a 53-bit hash written
 * as 14 hex digits, number formatting laid out the way JavaScript prints numbers, and Unicode
 * letter-or-digit tests and lower-casing from the tables in unicode_tables.h. decodeAt,
 * previousStart, trim and appendLower read without bounds or validity checks, so they expect text
 * that is already valid.
 */
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "unicode_tables.h"

namespace veldra::content::text {
namespace {

constexpr char32_t kReplacement = 0xfffd;

// Length of the valid UTF-8 prefix of s (the whole of it when valid).
std::size_t validPrefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the usual playlist is nearly all ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xbf;
    // Lead bytes 0x80–0xC1 and 0xF5–0xFF are never valid. The byte after 0xE0 must be at least
    // 0xA0 and after 0xF0 at least 0x90, which excludes overlong forms. The byte after 0xED must
    // be at most 0x9F, which excludes surrogates, and after 0xF4 at most 0x8F, which caps code
    // points at U+10FFFF.
    if (b >= 0xc2 && b <= 0xdf)
      need = 1;
    else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else
      return i;
    // A sequence cut off by the end of s is invalid as well, so the prefix stops before it.
    if (i + need >= n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (std::size_t k = 2; k <= need; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xbf) return i;
    }
    i += need + 1;
  }
  return n;
}

template <typename T>
bool inRanges(const T* table, std::size_t size, char32_t cp) {
  const T* end = table + size;
  // Tables are sorted by first, with ranges that do not overlap. upper_bound finds the first range
  // starting after cp, so only the range before it can hold cp.
  const T* it = std::upper_bound(table, end, cp, [](char32_t c, const T& r) { return c < r.first; });
  return it != table && cp <= (it - 1)->last;
}

}  // namespace

bool repairUtf8(std::string& bytes) {
  std::size_t start = validPrefix(bytes);
  // Valid input is left untouched and the result is false. Otherwise only the part after the valid
  // prefix is decoded.
  if (start == bytes.size()) return false;
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes, 0, start);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // The WHATWG UTF-8 decoder: a byte that breaks a sequence ends it with one
  // U+FFFD and is read again as the start of the next.
  std::size_t need = 0, seen = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  std::size_t i = start;
  while (i < n) {
    const unsigned char b = p[i];
    if (need == 0) {
      ++i;
      if (b < 0x80)
        out.push_back(static_cast<char>(b));
      else if (b >= 0xc2 && b <= 0xdf) {
        need = 1;
        cp = b & 0x1f;
      } else if (b >= 0xe0 && b <= 0xef) {
        if (b == 0xe0) lo = 0xa0;
        if (b == 0xed) hi = 0x9f;
        need = 2;
        cp = b & 0xf;
      } else if (b >= 0xf0 && b <= 0xf4) {
        if (b == 0xf0) lo = 0x90;
        if (b == 0xf4) hi = 0x8f;
        need = 3;
        cp = b & 0x7;
      } else
        appendUtf8(out, kReplacement);
      continue;
    }
    // For example, with A E2 82 Z, the A is kept, E2 starts a three-byte sequence and 82 is
    // accepted. Z then breaks the sequence, so one U+FFFD is written and Z is read again as ASCII,
    // giving A, U+FFFD, Z.
    if (b < lo || b > hi) {
      need = seen = 0;
      cp = 0;
      lo = 0x80;
      hi = 0xbf;
      appendUtf8(out, kReplacement);
      continue;  // the same byte again
    }
    ++i;
    lo = 0x80;
    hi = 0xbf;
    cp = (cp << 6) | (b & 0x3f);
    if (++seen == need) {
      appendUtf8(out, cp);
      need = seen = 0;
      cp = 0;
    }
  }
  // A sequence cut off at the end yields a single U+FFFD, however many of its bytes were read.
  if (need != 0) appendUtf8(out, kReplacement);
  bytes.swap(out);
  return true;
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> char32_t {
    return bigEndian ? (char32_t(p[2 * k]) << 8) | p[2 * k + 1] : (char32_t(p[2 * k + 1]) << 8) | p[2 * k];
  };
  std::size_t k = 0;
  // A U+FEFF in the chosen byte order is dropped only as the first unit.
  if (units > 0 && unit(0) == 0xfeff) k = 1;
  for (; k < units; ++k) {
    const char32_t u = unit(k);
    if (u >= 0xd800 && u <= 0xdbff && k + 1 < units) {
      const char32_t v = unit(k + 1);
      if (v >= 0xdc00 && v <= 0xdfff) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Unpaired
        // surrogates of either kind become U+FFFD below.
        appendUtf8(out, 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00));
        ++k;
        continue;
      }
    }
    appendUtf8(out, u >= 0xd800 && u <= 0xdfff ? kReplacement : u);
  }
  // An odd last byte cannot form a unit, so it becomes one U+FFFD.
  if (bytes.size() % 2 != 0) appendUtf8(out, kReplacement);
  return out;
}

// Decodes from the lead byte alone, without checking continuation bytes or bounds, and sets length
// to the byte count. s must be valid UTF-8, and i must be a code point start.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    length = 1;
    return b;
  }
  auto cont = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3f); };
  if (b < 0xe0) {
    length = 2;
    return (char32_t(b & 0x1f) << 6) | cont(1);
  }
  if (b < 0xf0) {
    length = 3;
    return (char32_t(b & 0x0f) << 12) | (cont(1) << 6) | cont(2);
  }
  length = 4;
  return (char32_t(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

std::size_t previousStart(std::string_view s, std::size_t end) {
  // end must be above 0. The loop steps back over bytes of the form 10xxxxxx to the lead of the
  // code point that ends at end, and stops at index 0.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

bool isJsSpace(char32_t c) {
  // The set is JavaScript's white space plus line terminators, U+FEFF included.
  if (c <= 32) return c == 32 || (c >= 9 && c <= 13);
  if (c < 0xa0) return false;
  return c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000 || c == 0xfeff;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0, end = s.size();
  while (start < end) {
    const auto b = static_cast<unsigned char>(s[start]);
    if (b < 0x80) {
      if (!isJsSpace(b)) break;
      ++start;
      continue;
    }
    std::size_t length;
    if (!isJsSpace(decodeAt(s, start, length))) break;
    start += length;
  }
  while (end > start) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!isJsSpace(b)) break;
      --end;
      continue;
    }
    const std::size_t at = previousStart(s, end);
    std::size_t length;
    // The at < start check keeps the backward scan out of bytes the forward scan already removed.
    if (at < start || !isJsSpace(decodeAt(s, at, length))) break;
    end = at;
  }
  return s.substr(start, end - start);
}

namespace {
// Unsigned multiplication wraps modulo 2^32, like JavaScript's Math.imul.
inline std::uint32_t imul(std::uint32_t a, std::uint32_t b) { return a * b; }
}  // namespace

void appendHash53(std::string& out, std::string_view s) {
  std::uint32_t h1 = 0xdeadbeef, h2 = 0x41c6ce57;
  auto mix = [&](std::uint32_t c) {
    h1 = imul(h1 ^ c, 2654435761u);
    h2 = imul(h2 ^ c, 1597334677u);
  };
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      mix(b);
      ++i;
      continue;
    }
    std::size_t length;
    const char32_t cp = decodeAt(s, i, length);
    i += length;
    // Text is mixed as UTF-16 code units, so a code point at or above U+10000 goes in as its
    // surrogate pair.
    if (cp >= 0x10000) {
      mix(0xd800 + ((cp - 0x10000) >> 10));
      mix(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      mix(cp);
    }
  }
  h1 = imul(h1 ^ (h1 >> 16), 2246822507u) ^ imul(h2 ^ (h2 >> 13), 3266489909u);
  h2 = imul(h2 ^ (h2 >> 16), 2246822507u) ^ imul(h1 ^ (h1 >> 13), 3266489909u);
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[14];
  // The digits hold the low 21 bits of h2, then all 32 bits of h1, zero-padded. The first digit is
  // bit 20 of h2 (0 or 1), the next five hold bits 19 to 0, and the last eight hold h1.
  digits[0] = kHex[(h2 >> 20) & 1];
  for (int k = 0; k < 5; ++k) digits[1 + k] = kHex[(h2 >> (16 - 4 * k)) & 15];
  for (int k = 0; k < 8; ++k) digits[6 + k] = kHex[(h1 >> (28 - 4 * k)) & 15];
  out.append(digits, 14);
}

std::string hash53(std::string_view s) {
  std::string out;
  appendHash53(out, s);
  return out;
}

void appendJsonNumber(std::string& out, double n) {
  // Non-finite values print as null, and both zeros print as 0.
  if (!std::isfinite(n)) {
    out += "null";
    return;
  }
  if (n == 0) {
    out += '0';
    return;
  }
  if (n < 0) {
    out += '-';
    n = -n;
  }
  // The shortest digits that read back as n, placed as Number::toString places them.
  char buf[64];
  // Without a precision, to_chars writes the shortest scientific form that reads back exactly,
  // such as 1.5e+03. Its digits without the point, and its exponent, drive the layout below.
  const auto result = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // For example, 1500 has digits 15 and point 4, so it prints 1500. 123.45 has point 3. 0.00012
  // has digits 12 and point -3, so it prints 0.00012. 1e21 (point 22) and 1e-7 (point -6) take the
  // exponent form, giving 1e+21 and 1e-7.
  if (k <= point && point <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(point - k), '0');
  } else if (0 < point && point <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += point - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(point - 1));
  }
}

bool isLetterOrDigit(char32_t cp) {
  // cp | 32 maps A–Z onto a–z, and no other ASCII value lands in a–z that way.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 32) >= 'a' && (cp | 32) <= 'z');
  return inRanges(unicode::kLetterOrDigit, unicode::kLetterOrDigitSize, cp);
}

namespace {

bool isCased(char32_t cp) { return inRanges(unicode::kCased, unicode::kCasedSize, cp); }
bool isCaseIgnorable(char32_t cp) { return inRanges(unicode::kCaseIgnorable, unicode::kCaseIgnorableSize, cp); }

const unicode::LowerMapping* lowerOf(char32_t cp) {
  const auto* end = unicode::kLower + unicode::kLowerSize;
  const auto* it =
      std::lower_bound(unicode::kLower, end, cp, [](const unicode::LowerMapping& m, char32_t c) { return m.from < c; });
  return it != end && it->from == cp ? it : nullptr;
}

constexpr char32_t kCapitalSigma = 0x3a3;

// Final_Sigma: a cased letter before (case-ignorable ones skipped) and none after.
bool finalSigma(const std::vector<char32_t>& cps, std::size_t at) {
  // Case-ignorable code points are skipped in both directions. Reaching the end after the sigma
  // counts as no cased letter after it.
  std::size_t i = at;
  bool casedBefore = false;
  while (i > 0) {
    const char32_t c = cps[--i];
    if (isCaseIgnorable(c)) continue;
    casedBefore = isCased(c);
    break;
  }
  if (!casedBefore) return false;
  for (std::size_t j = at + 1; j < cps.size(); ++j) {
    if (isCaseIgnorable(cps[j])) continue;
    return !isCased(cps[j]);
  }
  return true;
}

}  // namespace

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void appendLower(std::string& out, std::string_view s) {
  if (isAscii(s)) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return;
  }
  // Other text is decoded into code points first, because the final-sigma rule looks at neighbours
  // on both sides.
  std::vector<char32_t> cps;
  cps.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length;
    cps.push_back(decodeAt(s, i, length));
    i += length;
  }
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const char32_t c = cps[k];
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      continue;
    }
    // For example, the last Σ of ΟΔΟΣ has a cased letter before it and nothing after, so it
    // becomes ς. A Σ with no cased letter before it goes through the lower-case table.
    if (c == kCapitalSigma && finalSigma(cps, k)) {
      appendUtf8(out, 0x3c2);
      continue;
    }
    const auto* m = lowerOf(c);
    if (m == nullptr) {
      appendUtf8(out, c);
      continue;
    }
    // A mapping with to2 set writes two code points, and code points without a mapping are copied
    // as they are. The lowered text's byte length can therefore differ from s.
    appendUtf8(out, m->to);
    if (m->to2 != 0) appendUtf8(out, m->to2);
  }
}

}  // namespace veldra::content::text
