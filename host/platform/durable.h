#pragma once
// Writes that are on the disk before they return, for records a crash must not lose.
// durable_posix.cpp and durable_win32.cpp implement it.

#include <filesystem>
#include <string_view>

namespace platform {

/// Appends data with one write and waits until it is on the disk. The file is created owner
/// read/write only (0600). false when any step failed.
bool appendDurably(const std::filesystem::path& file, std::string_view data);

/// Replaces the file's content by data, on the disk before it returns: written beside the
/// file, flushed, then renamed over it, so a crash leaves the old or the new content whole.
/// false when any step failed (the old file then stays).
bool replaceDurably(const std::filesystem::path& file, std::string_view data);

}  // namespace platform
