// Hosts fixed when the program is built (CMake: VELNARA_PLAYER_HOST,
// VELNARA_SPECIAL_PAGE_HOST, VELNARA_SITE_HOST). Their values are generated
// into settings.cpp, one copy per build of the program.
#pragma once

#include <string_view>

namespace velnara {

extern const std::string_view PlayerHost;
extern const std::string_view SpecialPageHost;
extern const std::string_view SiteHost;

}  // namespace velnara
