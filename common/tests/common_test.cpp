// The shared result type and JSON string escaping.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>
#include <veldra/json_string.h>
#include <veldra/result.h>

namespace {

using veldra::Result;

struct Refusal {
  int status = 0;
  std::string code;
};

// An error converts implicitly only where it cannot be taken for a value.
static_assert(std::is_convertible_v<Refusal, Result<int, Refusal>>);
static_assert(!std::is_convertible_v<Refusal, Result<int>>);

TEST(Result, HoldsAValueOrAnError) {
  const Result<int> value = 7;
  EXPECT_TRUE(value.ok());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(value.value(), 7);
  EXPECT_THROW((void)value.error(), std::bad_variant_access);

  const auto failed = Result<int>::failure("no number");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no number");
  EXPECT_THROW((void)failed.value(), std::bad_variant_access);

  const Result<std::string> text = std::string("a value, not an error");
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(), "a value, not an error");

  // An int converts to double: 2 is a value here, never the error.
  const Result<double, int> mixed = 2;
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed.value(), 2.0);

  const Result<int, Refusal> refused = Refusal{404, "NOT_FOUND"};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 404);
  EXPECT_EQ(refused.error().code, "NOT_FOUND");
}

TEST(Result, MovesAMoveOnlyValueOut) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  ASSERT_TRUE(owned);
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 3);

  Result<std::unique_ptr<int>> none = Result<std::unique_ptr<int>>::failure("cannot listen");
  EXPECT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot listen");
}

// Byte for byte what nlohmann::json writes for the same valid UTF-8 (the
// service's answers) and what JSON.stringify writes (the page's catalog).
TEST(JsonString, EscapesAsTheJsonLibraryDoes) {
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("nul \0 and \x01 \x1f \x7f", 15),
      "Grüße, 東京, 🎬",
      "\"\"\\\\",
  };
  for (const auto& s : cases) {
    std::string out = "prefix:";
    veldra::appendJsonQuoted(out, s);
    EXPECT_EQ(out, "prefix:" + nlohmann::json(s).dump()) << s;
  }
  std::string control;
  veldra::appendJsonQuoted(control, "\x1b");
  EXPECT_EQ(control, "\"\\u001b\"");
}

}  // namespace
