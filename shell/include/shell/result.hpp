/*
 * Holds either a value or an error text, so a function can return either one directly through the
 * implicit constructors, and the caller tests the result before reading it.
 */
#pragma once
// Failures are values carrying a text; nothing throws across module borders.
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Err {
  std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Reading the wrong side throws std::bad_variant_access: value() after a failure, or error()
  // after a success. Test ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  Err take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // A separate flag marks failure, so an Err with an empty text still counts as failed. Here
  // error() after a success gives an empty string instead of throwing.
  Result(Err e) : failed_(true), error_(std::move(e.text)) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Err take_error() && { return Err{std::move(error_)}; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace shell
