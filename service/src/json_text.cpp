/*
 * Writes compact JSON by appending to one string as the caller goes. Each value and key writer
 * first calls separate(), which decides on a comma only from the last character written, so no
 * nesting stack is kept. Strings take a copy-through path for plain ASCII, the nlohmann::json
 * dumper for text that fails the strict UTF-8 check, and appendJsonQuoted otherwise.
 */
#include "json_text.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>
#include <veldra/json_string.h>

namespace veldra::service {

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF):
// exactly what nlohmann::json accepts without its error handler.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto continuation = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      const unsigned char c1 = byte(i + 1);
      // E0 with a second byte below A0 is overlong; ED above 9F encodes a surrogate, e.g. ED A0 80
      // for U+D800.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      const unsigned char c1 = byte(i + 1);
      // F0 below 90 is overlong and F4 above 8F passes U+10FFFF; leads from F5 up fall to the
      // refusal below.
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view value) {
  // Most text is printable ASCII without quotes or backslashes: copied as it is.
  const bool plain = std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += value;
    out += '"';
    return;
  }
  if (!validUtf8(value)) {
    // ensure_ascii off with the replace handler puts U+FFFD for each bad sequence and keeps valid
    // non-ASCII bytes as they are.
    out += nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  appendJsonQuoted(out, value);
}

// No comma at the start or right after an opener or a key; after a value or a closer one is added,
// e.g. [1 then 2 gives [1,2.
void JsonText::separate() {
  if (out_.empty()) return;
  const char last = out_.back();
  if (last != '{' && last != '[' && last != ':') out_ += ',';
}

JsonText& JsonText::beginObject() {
  separate();
  out_ += '{';
  return *this;
}

JsonText& JsonText::endObject() {
  out_ += '}';
  return *this;
}

JsonText& JsonText::beginArray() {
  separate();
  out_ += '[';
  return *this;
}

JsonText& JsonText::endArray() {
  out_ += ']';
  return *this;
}

JsonText& JsonText::key(std::string_view name) {
  separate();
  appendJsonString(out_, name);
  out_ += ':';
  return *this;
}

JsonText& JsonText::str(std::string_view value) {
  separate();
  appendJsonString(out_, value);
  return *this;
}

JsonText& JsonText::integer(std::int64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  return *this;
}

JsonText& JsonText::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonText& JsonText::null() {
  separate();
  out_ += "null";
  return *this;
}

}  // namespace veldra::service
