#pragma once
// The exceptions that carry a user-facing message up to the layer that
// decides how the process ends.
#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Failures while running: failed reads and writes, damaged input.
class RuntimeError : public Exception {
 public:
  using Exception::Exception;
};

// Bad option values and other bad arguments.
class InvalidArgument : public Exception {
 public:
  using Exception::Exception;
};

// Ends the run with `status` once it reaches the driver's main, which alone
// turns it into the process's exit status. Its text, when there is one, is
// printed there; an empty text means the reason was printed where it was
// found. A status other than 0 ends the process without a destructor, once
// the failure clean-up has removed what the run made. Not an Exception, so
// that handlers of failures let it pass.
class ExitStatus : public std::exception {
 public:
  explicit ExitStatus(int status, const std::string& message = "") : status_(status), message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int status() const { return status_; }

 private:
  int status_;
  std::string message_;
};
