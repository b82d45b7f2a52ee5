/*
 * Looks for a render node that this user can open and that has a real driver behind it, and turns
 * the answer into WebKit's policy.
 */
#include "browser/rendering.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace velnara::ui {

bool HasHardwareRenderer(const std::string& dev_dir, const std::string& sys_dir) {
  std::error_code error;
  // A directory that cannot be opened gives no entries, and so false.
  for (const auto& entry : std::filesystem::directory_iterator(dev_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    if (access(entry.path().c_str(), R_OK | W_OK) != 0) continue;
    std::error_code link_error;
    const auto driver = std::filesystem::read_symlink(
        std::filesystem::path(sys_dir) / name / "device" / "driver", link_error);
    // Only a link that was read and names vgem rules a node out; an unreadable one does not.
    if (!link_error && driver.filename() == "vgem") continue;
    return true;
  }
  return false;
}

WebKitHardwareAccelerationPolicy ChooseAccelerationPolicy(bool hardware_renderer) {
  return hardware_renderer ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace velnara::ui
