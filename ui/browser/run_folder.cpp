/*
 * Ties a temporary folder to a file lock that shows whether its run is still alive. The
 * constructor makes the folder, then creates and locks a file in it, keeping the descriptor open.
 * The sweep tries that lock in each matching folder and removes the folder if it gets it.
 */
#include "browser/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <ctime>
#include <filesystem>
#include <system_error>

namespace velnara::ui {

RunFolder::RunFolder(const std::string& prefix) {
  char* folder = g_dir_make_tmp((prefix + "XXXXXX").c_str(), nullptr);
  if (folder == nullptr) return;
  path_ = folder;
  g_free(folder);
  // Held until this run ends, however it ends: the kernel lets go of the
  // lock with the process.
  lock_ = open((path_ + "/" + kLockName).c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ >= 0 && flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_);
    lock_ = -1;
  }
}

RunFolder::~RunFolder() { Remove(); }

// May run twice: the cleared path and the -1 leave the destructor nothing to do. The lock is let
// go only after the removal, so a sweep cannot get it meanwhile.
void RunFolder::Remove() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

void RemoveLeftRunFolders(const std::string& parent, const std::vector<std::string>& prefixes) {
  const int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // On success the stream owns `dir`, and closedir closes it.
  DIR* listing = fdopendir(dir);
  if (listing == nullptr) {
    close(dir);
    return;
  }
  // Collected first, so that the listing is not changed while it is read.
  std::vector<std::string> left;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    bool ours = false;
    for (const std::string& prefix : prefixes) {
      ours =
          ours || (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0);
    }
    struct stat info {};
    // Not followed: a link or another user's folder is not this program's.
    if (!ours || fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
      continue;
    }
    const int lock =
        openat(dir, (name + "/" + RunFolder::kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool over = false;
    if (lock >= 0) {
      // A separate open conflicts even within one process, so this run's own locked folder stays.
      over = flock(lock, LOCK_EX | LOCK_NB) == 0;
      close(lock);
    } else {
      // At 60 seconds it stays, at 61 it goes.
      over = std::time(nullptr) - info.st_mtime > 60;
    }
    if (over) left.push_back(name);
  }
  closedir(listing);
  for (const std::string& name : left) {
    g_debug("removing %s, left by a run that is over", name.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(parent) / name, ignored);
  }
}

}  // namespace velnara::ui
