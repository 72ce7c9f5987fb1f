// The one result type of the host and the service: a value, or the error that
// took its place. Errors are values at every boundary; exceptions stay for
// failures that end the program (start-up).
//
//   Result<int> parsed = parse(text);        // E defaults to a short English text
//   if (!parsed) log(parsed.error());
//   return Result<int>::failure("too long"); // an error where T and E could mix up
//   Result<Playlist, Failure> p = Failure{404, "NOT_FOUND", "..."};  // distinct E: implicit
//
// Reading the alternative that is not held (value() of a failure, error() of a
// value) is a programming error: std::bad_variant_access.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace veldra {

template <typename T, typename E = std::string>
class Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  // An error converts implicitly only where neither type converts to the
  // other: a std::string given to a Result<std::string> is always its value,
  // a Failure given to a Result<Playlist, Failure> its error.
  Result(E error)  // NOLINT(implicit)
      requires(!std::is_convertible_v<E, T> && !std::is_convertible_v<T, E>)
      : v_(std::in_place_index<1>, std::move(error)) {}

  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, typename A>
  Result(std::in_place_index_t<I> i, A&& a) : v_(i, std::forward<A>(a)) {}
  std::variant<T, E> v_;
};

}  // namespace veldra
