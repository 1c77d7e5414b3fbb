// Errors as values. An Error carries its text, a small kind that callers test instead of the
// text, and, when it wraps another error, that cause, so "deps: " + cause prints as one line
// while the cause stays reachable.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvo::base {

// What went wrong, as far as a caller may act on it.
enum class ErrorKind {
  kOther,        // nothing more particular is known (an error made from text alone)
  kNotFound,     // a file, folder, program or record that is not there
  kInvalid,      // input that cannot be used as it is: malformed, or the wrong kind of file
  kTooLarge,     // over a size limit
  kUnavailable,  // a service, lock or resource that cannot be had now; later it may be
  kTimeout,      // a time limit ran out
  kPermission,   // the system refused access
  kExists,       // something is already there
  kIO,           // the system failed to read, write, sync or start something
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // Wrap gives an error whose text is prefix + ": " + cause's text, with cause's kind, and
  // which keeps cause.
  static Error Wrap(const std::string& prefix, const Error& cause) {
    Error e(cause.kind_, prefix + ": " + cause.message_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }
  const std::string& message() const { return message_; }
  // cause is the wrapped error, or nullptr for an error made from text.
  const Error* cause() const { return cause_.get(); }

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

namespace detail {
// Misuse ends the process: a programmer error, caught in debug builds only.
[[noreturn]] inline void Misuse(const char* what, const Error* error) {
  std::fprintf(stderr, "korvo: %s%s%s\n", what, error ? ": " : "", error ? error->message().c_str() : "");
  std::abort();
}
}  // namespace detail

// Result holds either a value or an Error. Reading the value of an error, or the error of a
// value, is a programmer error: debug builds end the process with a message.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Error& error() const {
    CheckError();
    return *error_;
  }
  T& value() & {
    CheckValue();
    return *value_;
  }
  const T& value() const& {
    CheckValue();
    return *value_;
  }
  T&& value() && {
    CheckValue();
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  void CheckValue() const {
#ifndef NDEBUG
    if (!value_) detail::Misuse("value of a failed Result", &*error_);
#endif
  }
  void CheckError() const {
#ifndef NDEBUG
    if (!error_) detail::Misuse("error of a successful Result", nullptr);
#endif
  }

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
  const Error& error() const {
#ifndef NDEBUG
    if (!error_) detail::Misuse("error of a successful Status", nullptr);
#endif
    return *error_;
  }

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
