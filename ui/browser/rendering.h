// How WebKit draws the page: decided once, from what the machine has.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velnara::ui {

// Whether a GPU can draw for this user: a DRM render node under `dev_dir`
// that the user may open for reading and writing, whose driver (as `sys_dir`
// names it) is not the virtual GEM driver, which draws nothing itself.
bool HasHardwareRenderer(const std::string& dev_dir = "/dev/dri",
                         const std::string& sys_dir = "/sys/class/drm");

// With a GPU, WebKit composites with it, which suits video best. Without
// one, GL runs on the CPU (Mesa's llvmpipe): compositing then took most of
// the web process's CPU while a channel played and made channel changes
// slower, so the page is drawn without it (see the README's figures).
WebKitHardwareAccelerationPolicy ChooseAccelerationPolicy(bool hardware_renderer);

}  // namespace velnara::ui
