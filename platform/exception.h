// Base error of the whole program and the platform's own errors.
#pragma once
#include <stdexcept>
#include <functional>
#include <string>

namespace plat {

// Every error the program raises carries one message text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The operating system refused to open a file (sharing conflict, access denied, ...).
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// A read or write of an open file failed (a full disk, a file-size limit, an I/O error):
// the message names the file and the system's reason.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// A text could not be converted to a number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The silent abort: a cancelled operation that shows nothing.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// Builds the platform's open error for a file name and an errno value.
EFOpenError OpenError(const std::string& file_name, int error_number);
// Builds the error of a failed write to a file, and of a failed read.
EInOutError WriteError(const std::string& file_name, int error_number);
EInOutError ReadError(const std::string& file_name, int error_number);

// Errors that cannot reach a caller — met in a destructor, or while undoing another failure
// whose error is the one the caller hears — go to one sink, which the program and its tools
// set. Until one is set: standard error, as "velmora: SUBJECT: TEXT".
using SecondaryErrorSink = std::function<void(const std::string& subject, const std::string& text)>;
void SetSecondaryErrorSink(SecondaryErrorSink sink);
void ReportSecondaryError(const std::string& subject, const std::string& text);

}  // namespace plat
