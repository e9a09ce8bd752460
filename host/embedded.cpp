/*
 * Turns the linker symbols at the start and end of the embedded page and icon into views over
 * those bytes, uncopied.
 */
#include "embedded.h"

extern "C" {
extern const char zelk_page_start[];
extern const char zelk_page_end[];
extern const char zelk_icon_start[];
extern const char zelk_icon_end[];
}

std::string_view appPage() {
  return {zelk_page_start, static_cast<std::size_t>(zelk_page_end - zelk_page_start)};
}

std::string_view appIcon() {
  return {zelk_icon_start, static_cast<std::size_t>(zelk_icon_end - zelk_icon_start)};
}
