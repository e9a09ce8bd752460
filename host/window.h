#pragma once
// The app window: the page in an app-mode Edge or Chrome window with a profile of our own,
// or in the default browser with a message box keeping the host alive.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform/platform.h"

/// A browser process living less than this was handed to a browser already running, or
/// failed; a message box then keeps the host serving.
inline constexpr std::chrono::seconds kShortLife{5};

/// What the launcher needs of the system. Tests replace the parts they watch.
struct WindowSystem {
  std::function<std::optional<std::string>(const char* name)> env;
  std::function<bool(const std::filesystem::path&)> exists;
  std::function<std::vector<std::filesystem::path>()> browsersOnPath;
  std::function<std::filesystem::path()> dataDir;
  std::function<Result<platform::Process>(const std::filesystem::path&,
                                          const std::vector<std::string>&)>
      start;
  std::function<Error(platform::Process&)> wait;
  std::function<void(platform::Process&)> release;
  std::function<Error(std::string_view address)> openDefault;
  std::function<void(std::string_view text)> showMessage;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view line)> log;
  /// Run on the profile folder before the browser starts; unset does nothing.
  std::function<Error(const std::filesystem::path& profile)> prepareProfile;
};

/// The real system.
WindowSystem systemWindow();

/// true when path names an existing file (a folder doesn't count; errors count as no).
bool exists(const std::filesystem::path& path);

/// Edge in any search root, else Chrome in any root, else a browser on PATH; empty if none.
std::filesystem::path findBrowser(const WindowSystem& sys);

/// The app address with this run's token in its fragment, which the browser never sends.
std::string withRunToken(std::string_view address, std::string_view token);

/// Merges into the profile's preferences what keeps typed keys out of it: no saved
/// passwords, no autofill. Creates the file when the profile is new.
Error preparePreferences(const std::filesystem::path& profile);

/// The ten arguments the browser is started with.
std::vector<std::string> browserArgs(std::string_view address, const std::filesystem::path& profile);

/// Opens the window on address. With wait, returns only when the window (or the message
/// box taking its place) is gone. Only a failure to start a process is an error.
Error openWindow(std::string_view address, bool wait, const WindowSystem& sys = systemWindow());

Error openInDefaultBrowser(std::string_view address, bool wait, const WindowSystem& sys);
