// Character facts of the page's JavaScript engine (see unicode_tables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldra::content::unicode {

struct LowerMapping {
  char32_t from;
  char32_t to;   // first code point of the lower-case form
  char32_t to2;  // second one, 0 when the form is one code point
};
struct CodeRange {
  char32_t first;
  char32_t last;  // inclusive
};

// Sorted by `from`; only the code points that lower-casing changes.
extern const LowerMapping kLower[];
extern const std::size_t kLowerSize;
// Sorted, disjoint.
extern const CodeRange kLetterOrDigit[];
extern const std::size_t kLetterOrDigitSize;
extern const CodeRange kCased[];
extern const std::size_t kCasedSize;
extern const CodeRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorableSize;

}  // namespace veldra::content::unicode
