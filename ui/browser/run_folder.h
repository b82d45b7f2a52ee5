// A private folder of this run's in the temporary folder, and the ones that
// runs before it left: a run that was killed (by the out-of-memory killer,
// say) removes nothing, so each run removes what the dead runs left.
#pragma once

#include <string>
#include <vector>

namespace velnara::ui {

class RunFolder {
 public:
  // Makes a folder named `prefix` and six random characters (mode 0700) and
  // holds its lock while the object lives; path() is empty where none could
  // be made.
  explicit RunFolder(const std::string& prefix);
  // Removes the folder and all in it.
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::string& path() const { return path_; }
  // Removes the folder now.
  void Remove();

  // The lock's file, inside each folder.
  static constexpr const char* kLockName = ".run-lock";

 private:
  std::string path_;
  int lock_ = -1;
};

// Removes the folders named `prefix`… in `parent` that are this user's and
// whose run is over: their lock is free, or they have none and are older
// than a minute (a run between making its folder and locking it is not
// disturbed). Anything else there is left alone.
void RemoveLeftRunFolders(const std::string& parent, const std::vector<std::string>& prefixes);

}  // namespace velnara::ui
