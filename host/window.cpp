#include "window.h"

#include <nlohmann/json.hpp>

#include "log.h"

namespace fs = std::filesystem;

bool exists(const fs::path& path) {
  // The error_code overload makes a failed lookup return false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

WindowSystem systemWindow() {
  WindowSystem s;
  s.env = platform::env;
  s.exists = exists;
  s.browsersOnPath = platform::browsersOnPath;
  s.dataDir = dataDir;
  s.start = [](const fs::path& exe, const std::vector<std::string>& args) {
    auto all = args;
    for (auto& extra : platform::browserArgsForUser()) all.push_back(extra);
    return platform::startProcess(exe, all);
  };
  s.wait = platform::waitProcess;
  s.release = platform::releaseProcess;
  s.openDefault = platform::openDefaultBrowser;
  // Every box shown here keeps the host running until it is answered.
  s.showMessage = [](std::string_view text) { platform::showMessage(text, true); };
  s.now = std::chrono::steady_clock::now;
  s.log = writeLog;
  s.prepareProfile = preparePreferences;
  return s;
}

std::string withRunToken(std::string_view address, std::string_view token) {
  return std::string(address) + "#run=" + std::string(token);
}

Error preparePreferences(const fs::path& profile) {
  fs::path folder = profile / "Default";
  platform::makeDirs(folder);
  fs::path file = folder / "Preferences";
  // Chromium's own file is a few hundred kilobytes at most.
  auto text = platform::readFile(file, 16u << 20);
  nlohmann::json prefs = nlohmann::json::object();
  if (text) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    // A damaged file is one Chromium would reset anyway.
    if (!parsed.is_discarded() && parsed.is_object()) prefs = std::move(parsed);
  }
  // The typed Bybit EU key and secret must never be offered for saving or filled in later.
  prefs["credentials_enable_service"] = false;
  prefs["credentials_enable_autosignin"] = false;
  for (const char* group : {"profile", "autofill"})
    if (!prefs[group].is_object()) prefs[group] = nlohmann::json::object();
  prefs["profile"]["password_manager_enabled"] = false;
  prefs["autofill"]["enabled"] = false;
  prefs["autofill"]["profile_enabled"] = false;
  prefs["autofill"]["credit_card_enabled"] = false;
  return platform::replaceFile(file, prefs.dump());
}

fs::path findBrowser(const WindowSystem& sys) {
  static const char* const roots[] = {"ProgramFiles(x86)", "ProgramFiles", "ProgramW6432",
                                      "LocalAppData"};
  static const char* const candidates[][4] = {
      {"Microsoft", "Edge", "Application", "msedge.exe"},
      {"Google", "Chrome", "Application", "chrome.exe"},
  };
  // Browsers are the outer loop, so Edge under LocalAppData, the last root, still beats Chrome
  // under ProgramFiles.
  for (const auto& parts : candidates) {
    for (const char* root : roots) {
      auto base = sys.env(root);
      if (!base) continue;
      fs::path p = platform::pathFromUtf8(*base);
      for (const char* part : parts) p /= part;
      if (sys.exists(p)) return p;
    }
  }
  auto onPath = sys.browsersOnPath();
  return onPath.empty() ? fs::path() : onPath.front();
}

std::vector<std::string> browserArgs(std::string_view address, const fs::path& profile) {
  return {
      "--app=" + std::string(address),
      "--user-data-dir=" + platform::utf8(profile),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-mode",
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      "--disable-features=CalculateNativeWinOcclusion,IntensiveWakeUpThrottling",
      "--window-size=1100,820",
  };
}

Error openInDefaultBrowser(std::string_view address, bool wait, const WindowSystem& sys) {
  if (Error e = sys.openDefault(address)) return e;
  if (wait)
    sys.showMessage(
        "Zelk Bot is open in your browser.\n\nKeep this message open while you use it.\n"
        "Click OK to stop Zelk Bot.");
  return {};
}

Error openWindow(std::string_view address, bool wait, const WindowSystem& sys) {
  fs::path browser = findBrowser(sys);
  if (browser.empty()) {
    sys.log("no Edge or Chrome found, using the default browser");
    return openInDefaultBrowser(address, wait, sys);
  }
  fs::path profile = sys.dataDir() / "profile";
  if (sys.prepareProfile)
    if (Error e = sys.prepareProfile(profile)) sys.log(format("could not set the browser's preferences: %v", {e}));
  auto args = browserArgs(address, profile);
  auto started_at = sys.now();
  auto started = sys.start(browser, args);
  if (started.error) return started.error;
  sys.log(format("opened the window with %s", {platform::utf8(browser.filename())}));
  if (!wait) {
    sys.release(started.value);
    return {};
  }
  Error result = sys.wait(started.value);
  auto lived = sys.now() - started_at;
  sys.log(format("the window closed after %s (%v)",
                 {durationText(roundToSeconds(lived)), result}));
  if (lived < kShortLife)
    sys.showMessage(
        "Zelk Bot is running.\n\nIf you can see the Zelk Bot window, keep this message open "
        "while you use it.\nClick OK to stop Zelk Bot.");
  return {};
}
