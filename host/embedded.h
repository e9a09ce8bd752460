#pragma once
// The page and its icon, stored in the executable at build time (embedded.S).

#include <string_view>

std::string_view appPage();
std::string_view appIcon();
