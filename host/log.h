#pragma once
// The data folder, the log file and the message formats the host uses.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "error.h"

/// One value for a format: a string, an integer, a boolean, a duration or an error.
class FormatArg {
 public:
  enum class Kind { text, integer, boolean, duration, error };

  FormatArg(std::string_view s) : kind_(Kind::text), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::text), text_(s) {}
  FormatArg(const char* s) : kind_(Kind::text), text_(s) {}
  FormatArg(const Error& e) : kind_(Kind::error), error_(&e) {}
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  FormatArg(T v) {
    if constexpr (std::is_same_v<T, bool>) {
      kind_ = Kind::boolean;
      flag_ = v;
    } else {
      kind_ = Kind::integer;
      number_ = static_cast<std::int64_t>(v);
    }
  }
  template <class R, class P>
  FormatArg(std::chrono::duration<R, P> d)
      : kind_(Kind::duration),
        number_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t number() const { return number_; }
  bool flag() const { return flag_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_ = Kind::text;
  std::string_view text_;
  std::int64_t number_ = 0;
  bool flag_ = false;
  const Error* error_ = nullptr;
};

/// printf-style with the verbs %s, %d, %v, %q and %w ("%%" is a percent sign).
std::string format(std::string_view fmt, std::initializer_list<FormatArg> args);

/// Like format, and the %w argument becomes the new error's cause.
Error errorf(std::string_view fmt, std::initializer_list<FormatArg> args);

/// A duration as hours, minutes and seconds run together: 1h2m3s, 4m0s, 12s, 1.5s, 250ms, 0s.
std::string durationText(std::chrono::nanoseconds d);

/// Rounds to whole seconds, halves away from zero.
std::chrono::nanoseconds roundToSeconds(std::chrono::nanoseconds d);

/// A text in double quotes with special characters escaped.
std::string quotedText(std::string_view s);

/// The folder "RadaZav" under LocalAppData (else platform::dataParent()), created on every call.
std::filesystem::path dataDir();

/// The log is begun again once it has grown over this many bytes.
inline constexpr std::uintmax_t kLogLimit = 200000;

/// What the log does to a file grown past kLogLimit; tests replace the steps they make fail.
struct LogDisk {
  std::function<bool(const std::filesystem::path&)> remove;    // true once the file is gone
  std::function<bool(const std::filesystem::path&)> truncate;  // true once it is empty
};
LogDisk systemLogDisk();

/// Appends one finished line (time, two spaces, message, LF) to file, first deleting a file
/// over kLogLimit (emptying it when it can't be deleted, and dropping the line when it can't
/// be emptied either). A file that can't be opened loses the line.
void appendLogLine(const std::filesystem::path& file, std::string_view message,
                   const LogDisk& disk = systemLogDisk());

/// The time as the log writes it: 2025-03-07 09:05:01 (local time).
std::string logTime(std::time_t t);

void writeLog(std::string_view message);

template <class... A>
void logf(std::string_view fmt, const A&... args) {
  writeLog(format(fmt, {FormatArg(args)...}));
}
