#pragma once
// Errors are values passed up to main, which logs and shows them.

#include <memory>
#include <string>
#include <system_error>
#include <utility>

class Error {
 public:
  /// No error.
  Error() = default;
  explicit Error(std::string message, std::error_code code = {},
                 std::shared_ptr<const Error> cause = nullptr)
      : failed_(true), message_(std::move(message)), code_(code), cause_(std::move(cause)) {}

  /// An operating-system error: "<context>: <the system's text>".
  static Error os(const std::string& context, std::error_code code);

  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }
  /// The system's code of this error, or of the first cause that has one.
  std::error_code code() const { return code_ || !cause_ ? code_ : cause_->code(); }
  const Error* cause() const { return cause_.get(); }

 private:
  bool failed_ = false;
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
struct Result {
  T value{};
  Error error;
};
