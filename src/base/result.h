// Errors as values. An Error carries its text and, when it wraps another error, that cause,
// so "deps: " + cause prints as one line while the cause stays reachable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvo::base {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wrap gives an error whose text is prefix + ": " + cause's text and which keeps cause.
  static Error Wrap(const std::string& prefix, const Error& cause) {
    Error e(prefix + ": " + cause.message_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  // cause is the wrapped error, or nullptr for an error made from text.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Result holds either a value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return *error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

// Status is the result of an operation that gives no value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT
  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace korvo::base

#define KORVO_CONCAT_INNER_(a, b) a##b
#define KORVO_CONCAT_(a, b) KORVO_CONCAT_INNER_(a, b)

// KORVO_ASSIGN_OR_RETURN(lhs, expr): evaluates expr (a Result); returns its error from the
// enclosing function, else assigns the value to lhs (which may be a declaration).
#define KORVO_ASSIGN_OR_RETURN(lhs, expr)                        \
  auto KORVO_CONCAT_(korvo_res_, __LINE__) = (expr);             \
  if (!KORVO_CONCAT_(korvo_res_, __LINE__).ok())                 \
    return KORVO_CONCAT_(korvo_res_, __LINE__).error();          \
  lhs = std::move(KORVO_CONCAT_(korvo_res_, __LINE__)).value()

// KORVO_RETURN_IF_ERROR(expr): evaluates expr (a Status) and returns its error, if any.
#define KORVO_RETURN_IF_ERROR(expr)                              \
  do {                                                           \
    auto korvo_st_ = (expr);                                     \
    if (!korvo_st_.ok()) return korvo_st_.error();               \
  } while (0)
