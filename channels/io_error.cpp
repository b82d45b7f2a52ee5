/*
 * Maps errno values to the program's own I/O codes and those codes to the text a user sees;
 * IoError::FromErrno runs the two in that order.
 */
#include "io_error.h"

#include <cerrno>

namespace velnara {

std::string IoErrorMessage(int code) {
  switch (code) {
    case kFileNotFound: return "File not found";
    case kInvalidFilename: return "Invalid filename";
    case kTooManyOpenFiles: return "Too many open files";
    case kFileAccessDenied: return "File access denied";
    case kReadBeyondEnd: return "Read beyond end of file";
    case kDiskFull: return "Disk full";
    case kInvalidNumericInput: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
  }
}

int IoCodeFromErrno(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kInvalidFilename;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kFileAccessDenied;
    case ENOSPC: return kDiskFull;
    // 0 is no code of the table, so FromErrno can tell it from a match and keep the errno itself.
    default: return 0;
  }
}

}  // namespace velnara
