// Compact JSON text appended straight to a string, for the answers sent most
// often (the playlist list, sign-ins): the same text nlohmann::json::dump()
// gives for the same values, without building a tree of allocated nodes.
//
//   JsonText t;
//   t.beginObject().key("ok").boolean(true).key("data").beginArray().endArray().endObject();
//   t.text() == R"({"ok":true,"data":[]})"
//
// Commas are placed by the writer: a value or key that does not follow "{",
// "[" or a key gets one. The caller keeps keys and values in turn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldra::service {

class JsonText {
 public:
  JsonText& beginObject();
  JsonText& endObject();
  JsonText& beginArray();
  JsonText& endArray();
  JsonText& key(std::string_view name);
  JsonText& str(std::string_view value);
  JsonText& integer(std::int64_t value);
  JsonText& boolean(bool value);
  JsonText& null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
};

// Appends `value` as a quoted JSON string: quotes, backslashes and control
// characters escaped as nlohmann::json escapes them; text that is not valid
// UTF-8 gets U+FFFD in place of each bad sequence, as nlohmann::json's
// "replace" error handler does.
void appendJsonString(std::string& out, std::string_view value);

}  // namespace veldra::service
