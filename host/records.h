#pragma once
// The host's copy of the page's saved record, the port it last served on, and the private
// endpoints of this run (the record copy and the credentials).

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "handler.h"
#include "platform/platform.h"

inline constexpr std::string_view kRecordFile = "records.json";
inline constexpr std::string_view kLastPortFile = "port";
/// The largest record copy taken. Chromium's local storage holds 10 MiB (plus 100 KiB) per
/// origin, counting one byte per character of text that fits Latin-1 and two otherwise; as UTF-8
/// that is at most 2 bytes per Latin-1 character (20.2 MiB) or 3 per UTF-16 unit (15.2 MiB).
inline constexpr std::size_t kRecordLimit = 24u << 20;
/// The largest credential taken (a bot token or an API key is well under 200 bytes).
inline constexpr std::size_t kSecretLimit = 4096;

/// Strict JSON for a record: one object with a numeric savedAt, no duplicate keys, no byte
/// order mark, nothing after it but white space.
bool validRecord(std::string_view text);

/// Writes the copy whole (0600, temporary file, flushed, renamed).
Error saveRecord(const std::filesystem::path& dir, std::string_view text);

/// The copy, or nullopt when there is none. A copy that is not a valid record is renamed
/// aside with the time (records-YYYYMMDD-HHMMSS.json) and never given out.
std::optional<std::string> loadRecord(const std::filesystem::path& dir, std::time_t now);

/// The port the host last served on, or 0.
int readLastPort(const std::filesystem::path& dir);
void writeLastPort(const std::filesystem::path& dir, int port);

/// "/__records" and "/__secret/<name>" (the handler has checked the run token already). A GET
/// of nothing kept answers 204 with no body.
std::function<Reply(Request&, std::string_view path)> privateRoutes(
    std::filesystem::path dir, platform::CredentialStore& secrets,
    std::function<std::time_t()> now = [] { return std::time(nullptr); });
