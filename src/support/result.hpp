// Result<T>: a value or an English error text. The one error path of the core:
// handlers return it, nothing throws across a thread, callback or the bridge.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kolvex {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class Result;

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  // A value of another type that converts to T (a Json for an OrderedJson
  // reply, a string literal for a std::string). The constraint keeps Result
  // itself out, which clang-tidy's overload check does not read.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, T> && !std::same_as<std::remove_cvref_t<U>, Error> &&
           !is_result_v<std::remove_cvref_t<U>> && std::constructible_from<T, U&&>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)

  // The same outcome with the value converted.
  template <class U>
  requires(!std::same_as<U, T> && std::constructible_from<T, const U&>) Result(const Result<U>& other)
      : v_(other.ok() ? std::variant<T, Error>(std::in_place_index<0>, T(other.value()))
                      : std::variant<T, Error>(std::in_place_index<1>, Error{other.error()})) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error text; only valid when !ok().
  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_.message; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace kolvex
