/*
 * Fixed compile-time strings for the program's version and product name.
 */
#pragma once

inline constexpr const char* kVersion = "1.17.1";
inline constexpr const char* kProductName = "Zelk Bot";
