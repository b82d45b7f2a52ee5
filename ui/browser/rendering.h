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

// Without a GPU, GL is not set up in the program's own process as it
// starts: GTK probes GLX or EGL as it opens the display, and WebKit sets up
// EGL for its GPU-shared buffers as the first web view is made, which
// together load Mesa's software renderer and LLVM (39 MB before the first
// channel, 5 MB of the program's share of memory while one plays: WebKit
// loads them once more as it starts its first web process, which nothing
// outside its code turns off). Neither is used when the page is drawn
// without compositing. Both toolkits take this only from the environment,
// so the program sets GDK_GL=disable and WEBKIT_DISABLE_DMABUF_RENDERER=1
// for itself (and its web processes) before GTK starts; a value the user
// set stays. With a GPU nothing is set.
void PrepareToolkitsForRendering(bool hardware_renderer);

}  // namespace velnara::ui
