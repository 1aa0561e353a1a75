#pragma once
#include <optional>
#include <string>
#include <utility>

namespace host {

// A value, or the text of the error that prevented it.
template <class T>
class Expected {
 public:
  static Expected ok(T value) { return Expected(std::move(value), {}); }
  static Expected fail(std::string error) { return Expected(std::nullopt, std::move(error)); }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& value() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  Expected(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// nullopt on success, else the error text.
using ErrorText = std::optional<std::string>;

}  // namespace host
