// Why a player page ended: told to the viewer and weighed by the channel's
// recovery.
#pragma once

namespace velnara::ui {

// Why the program ended a player page, or saw it end.
enum class PageEnd { kCrashed, kMemory, kProcessor, kUnresponsive };

}  // namespace velnara::ui
