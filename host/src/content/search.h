// The two-pass name search of one kind's items, answering exactly as the page's
// SearchIndex: q is the query trimmed and lower-cased (nothing for an empty q);
// first the items whose lower-cased name has every token of q (runs of letters
// and digits) at the start of some word, then any other item whose lower-cased
// name contains q or, when q is ASCII digits only, whose number equals it; items
// in catalog order, at most `limit` in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldra::content {

class SearchIndex {
 public:
  // Names and numbers of one kind's items, in catalog order (NaN: no number).
  SearchIndex(const std::vector<std::string_view>& names, std::vector<double> numbers);

  // Positions (into the lists given) of the matching items.
  std::vector<std::uint32_t> search(std::string_view query, std::size_t limit) const;

 private:
  std::size_t nameAt(std::size_t pos) const;
  // The first occurrence of q in text_ at or after `from`; npos when none.
  std::size_t findText(std::string_view q, std::size_t from) const;
  bool wordStartIn(std::string_view token, std::size_t name) const;
  // Lower-cased names joined by "\n"; name i is text_[starts_[i], starts_[i + 1] - 1).
  std::string text_;
  std::vector<std::uint32_t> starts_;
  // Every word start of text_, grouped by the word's first byte: the group of
  // byte c is wordAt_[firstAt_[c], firstAt_[c + 1]), ascending. The first pass
  // visits only the group of its rarest token instead of every hit inside words.
  std::vector<std::uint32_t> firstAt_;
  std::vector<std::uint32_t> wordAt_;
  // The byte after each word start's first one, in wordAt_'s order: most words of
  // a group differ there, and a miss then does not read the text.
  std::vector<unsigned char> secondAt_;
  // How often each byte occurs in text_: the substring pass looks for the
  // query's rarest byte with memchr, which is many times faster than a general
  // substring search over text where the query's first byte is common.
  std::vector<std::size_t> byteCount_;
  std::vector<double> numbers_;
};

}  // namespace veldra::content
