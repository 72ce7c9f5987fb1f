/*
 * Answers name searches over one kind's items from one lower-cased text that the constructor
 * builds once: the names joined by line feeds, each name's start offset, every word start grouped
 * by its first byte, and a count of each byte. search first runs a word-start pass over the group
 * of the rarest token, then merges a substring scan with a number scan and leaves out items the
 * first pass already returned. Both passes walk names in ascending order, so results come out in
 * catalog order.
 */
#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text.h"

namespace veldra::content {
namespace {

// Runs of letters and digits of q.
std::vector<std::string_view> tokensOf(std::string_view q) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < q.size();) {
    std::size_t length;
    const bool word = text::isLetterOrDigit(text::decodeAt(q, i, length));
    if (word && start == std::string_view::npos) start = i;
    if (!word && start != std::string_view::npos) {
      tokens.push_back(q.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += length;
  }
  if (start != std::string_view::npos) tokens.push_back(q.substr(start));
  return tokens;
}

// Returns a pointer into text rather than an index, and nullptr when from is at or past the end or
// the needle cannot fit in what remains.
const char* findIn(std::string_view text, std::size_t from, std::string_view needle) {
  if (from >= text.size() || needle.size() > text.size() - from) return nullptr;
#if defined(__GLIBC__)
  return static_cast<const char*>(memmem(text.data() + from, text.size() - from, needle.data(), needle.size()));
#else
  const std::size_t at = text.find(needle, from);
  return at == std::string_view::npos ? nullptr : text.data() + at;
#endif
}

bool isDigits(std::string_view q) {
  return !q.empty() && std::all_of(q.begin(), q.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

SearchIndex::SearchIndex(const std::vector<std::string_view>& names, std::vector<double> numbers)
    : numbers_(std::move(numbers)) {
  std::size_t bytes = names.size();
  for (std::string_view n : names) bytes += n.size();
  text_.reserve(bytes + 16);
  starts_.reserve(names.size() + 1);
  for (std::string_view n : names) {
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text::appendLower(text_, n);
    text_ += '\n';
  }
  // The closing offset lets name i end at starts_[i + 1] - 1 for the last name too, once the final
  // line feed is dropped: names "Ab" and "C" give text_ "ab\nc" and starts_ {0, 3, 5}, so name 1
  // ends at 4.
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  if (!text_.empty()) text_.pop_back();

  byteCount_.assign(256, 0);
  for (char ch : text_) ++byteCount_[static_cast<unsigned char>(ch)];

  // Word starts, then a counting sort by first byte (each group stays ascending).
  std::vector<std::uint32_t> found;
  found.reserve(text_.size() / 4);
  firstAt_.assign(257, 0);
  bool inWord = false;
  for (std::size_t i = 0; i < text_.size();) {
    const auto b = static_cast<unsigned char>(text_[i]);
    std::size_t length = 1;
    // ASCII bytes are classified directly, and other bytes are decoded so that length skips the
    // whole code point. A line feed is never a word byte, so no word runs across two names.
    const bool word = b < 0x80 ? ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
                               : text::isLetterOrDigit(text::decodeAt(text_, i, length));
    if (word && !inWord) {
      found.push_back(static_cast<std::uint32_t>(i));
      // The count goes one slot up so that the prefix sums below turn firstAt_[c] into the start
      // of byte c's group.
      ++firstAt_[b + 1];
    }
    inWord = word;
    i += length;
  }
  for (std::size_t c = 0; c < 256; ++c) firstAt_[c + 1] += firstAt_[c];
  // fill holds each group's next free slot. found is ascending, so every group keeps its word
  // starts in text order.
  std::vector<std::uint32_t> fill(firstAt_.begin(), firstAt_.end() - 1);
  wordAt_.resize(found.size());
  secondAt_.resize(found.size());
  for (std::uint32_t at : found) {
    const std::uint32_t to = fill[static_cast<unsigned char>(text_[at])]++;
    wordAt_[to] = at;
    secondAt_[to] = at + 1 < text_.size() ? static_cast<unsigned char>(text_[at + 1]) : 0;
  }
}

std::size_t SearchIndex::nameAt(std::size_t pos) const {
  // Gives the last name starting at or before pos: with starts_ {0, 3, 5}, pos 3 gives name 1, and
  // the line feed at pos 2 still belongs to name 0.
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

std::size_t SearchIndex::findText(std::string_view q, std::size_t from) const {
  // Anchors on q's rarest byte, keeping the first of equally rare ones, and q must not be empty.
  // For "ab" with "b" rarer, the anchor is 1: memchr looks for "b" from from + 1, and each hit is
  // compared whole from one byte earlier.
  std::size_t anchor = 0;
  for (std::size_t k = 1; k < q.size(); ++k) {
    if (byteCount_[static_cast<unsigned char>(q[k])] < byteCount_[static_cast<unsigned char>(q[anchor])]) anchor = k;
  }
  const char* text = text_.data();
  const std::size_t size = text_.size();
  std::size_t pos = from + anchor;
  while (pos < size) {
    const void* hit = std::memchr(text + pos, q[anchor], size - pos);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text) - anchor;
    if (at + q.size() <= size && std::memcmp(text + at, q.data(), q.size()) == 0) return at;
    pos = at + anchor + 1;
  }
  return std::string_view::npos;
}

// Whether `token` begins a word of name `name` (a word: a run of letters and digits).
bool SearchIndex::wordStartIn(std::string_view token, std::size_t name) const {
  const std::size_t begin = starts_[name];
  const std::size_t end = starts_[name + 1] - 1;
  // The view stops at the end of the name, so a token never matches across the line feed into the
  // next name.
  const std::string_view text(text_.data(), end);
  for (const char* hit = findIn(text, begin, token); hit != nullptr;
       hit = findIn(text, hit - text_.data() + 1, token)) {
    const std::size_t at = static_cast<std::size_t>(hit - text_.data());
    if (at == begin) return true;
    std::size_t length;
    // A hit inside the name counts only when the code point before it is not a letter or digit;
    // previousStart steps back to that code point's lead byte.
    if (!text::isLetterOrDigit(text::decodeAt(text_, text::previousStart(text_, at), length))) return true;
  }
  return false;
}

std::vector<std::uint32_t> SearchIndex::search(std::string_view query, std::size_t limit) const {
  std::vector<std::uint32_t> found;
  const std::size_t n = starts_.size() - 1;
  std::string q;
  text::appendLower(q, text::trim(query));
  if (q.empty() || limit == 0 || n == 0) return found;
  const std::string_view all(text_);

  std::vector<std::uint32_t> firstPass;
  // A query with no letters or digits has no tokens, so only the second pass runs.
  const std::vector<std::string_view> tokens = tokensOf(q);
  if (!tokens.empty()) {
    // The token with the fewest word starts of its first byte drives the pass;
    // each name where it begins a word is checked whole.
    std::size_t lead = 0;
    auto groupSize = [&](std::string_view t) {
      const auto c = static_cast<unsigned char>(t[0]);
      return firstAt_[c + 1] - firstAt_[c];
    };
    for (std::size_t k = 1; k < tokens.size(); ++k) {
      if (groupSize(tokens[k]) < groupSize(tokens[lead])) lead = k;
    }
    const std::string_view token = tokens[lead];
    const auto c = static_cast<unsigned char>(token[0]);
    const std::size_t first = firstAt_[c];
    const std::size_t end = firstAt_[c + 1];
    const int second = token.size() > 1 ? static_cast<unsigned char>(token[1]) : -1;
    std::size_t k = first;
    while (k < end && found.size() < limit) {
      if (second >= 0 && secondAt_[k] != second) {
        ++k;
        continue;
      }
      const std::size_t pos = wordAt_[k];
      // The word may be longer than the token, because a token only has to begin a word: "off"
      // matches "office".
      if (pos + token.size() > all.size() || std::memcmp(all.data() + pos, token.data(), token.size()) != 0) {
        ++k;
        continue;
      }
      const std::size_t name = nameAt(pos);
      bool allMatch = true;
      for (std::size_t t = 0; t < tokens.size() && allMatch; ++t) {
        if (t != lead) allMatch = wordStartIn(tokens[t], name);
      }
      if (allMatch) found.push_back(static_cast<std::uint32_t>(name));
      // Jumps to the first word start of this group that lies in a later name. The group is
      // ascending, so each name is tested once and found stays sorted.
      k = static_cast<std::size_t>(std::lower_bound(wordAt_.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                                    wordAt_.begin() + static_cast<std::ptrdiff_t>(end),
                                                    starts_[name + 1]) -
                                   wordAt_.begin());
    }
    firstPass = found;
  }

  // A digits-only query also matches items whose number equals its value; otherwise nextNumber
  // starts at n and never wins the merge. NaN numbers never compare equal, so items without a
  // number are passed over.
  const double number = isDigits(q) ? std::strtod(q.c_str(), nullptr) : NAN;
  std::size_t pos = 0;
  std::size_t nextNumber = std::isnan(number) ? n : 0;
  auto advanceNumber = [&](std::size_t from) {
    nextNumber = from;
    while (nextNumber < n && numbers_[nextNumber] != number) ++nextNumber;
  };
  if (!std::isnan(number)) advanceNumber(0);
  std::size_t nextSub = n;
  auto advanceSub = [&]() {
    nextSub = n;
    while (true) {
      const std::size_t at = findText(q, pos);
      if (at == std::string_view::npos) return;
      const std::size_t name = nameAt(at);
      // A hit may only span two names when q itself holds the separator.
      if (at + q.size() <= starts_[name + 1] - 1) {
        nextSub = name;
        pos = starts_[name + 1];
        return;
      }
      pos = at + 1;
    }
  };
  advanceSub();
  while (found.size() < limit) {
    // The smaller cursor gives the next item in catalog order. When both cursors point to the same
    // item, it is added once and both move on.
    const std::size_t i = std::min(nextSub, nextNumber);
    if (i >= n) break;
    // firstPass is ascending, which is what binary_search needs; the limit counts both passes
    // together.
    if (!std::binary_search(firstPass.begin(), firstPass.end(), static_cast<std::uint32_t>(i))) {
      found.push_back(static_cast<std::uint32_t>(i));
    }
    if (nextSub == i) advanceSub();
    if (nextNumber == i) advanceNumber(i + 1);
  }
  return found;
}

}  // namespace veldra::content
