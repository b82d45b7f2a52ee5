// The base of the program's own errors: the message a user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace velnara {

// what() is a C string and stops at a NUL byte; message() keeps the whole
// text (an entry may carry NUL bytes into a message).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace velnara
