// I/O errors of the channel files: the codes and messages a user sees.
#pragma once

#include <string>

#include "error.h"

namespace velnara {

// Codes of the I/O error table. They are the program's own numbers, not errno
// values: EIO is 5 on Linux, but it is not "File access denied".
enum IoCode : int {
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kFileAccessDenied = 5,
  kReadBeyondEnd = 100,
  kDiskFull = 101,
  kInvalidNumericInput = 106,
};

// The message shown for a code: "File not found", ..., or "I/O error <code>".
std::string IoErrorMessage(int code);

// The table code for an errno value, or 0 when the table has no entry of that
// meaning.
int IoCodeFromErrno(int err);

class IoError : public Error {
 public:
  explicit IoError(int code) : IoError(code, IoErrorMessage(code)) {}
  // An errno with no entry in the table keeps its own number in the message
  // ("I/O error 5" for EIO), even where that number is also a table code.
  static IoError FromErrno(int err) {
    const int code = IoCodeFromErrno(err);
    return code != 0 ? IoError(code) : IoError(err, "I/O error " + std::to_string(err));
  }
  int code() const { return code_; }

 private:
  IoError(int code, const std::string& message) : Error(message), code_(code) {}
  int code_;
};

}  // namespace velnara
