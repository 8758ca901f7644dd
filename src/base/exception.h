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
