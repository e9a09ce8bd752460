/*
 * Checks how the launcher picks, starts and waits for a browser, and how the platform calls under
 * it behave. The launcher tests fill a Recorder, pass its system() to findBrowser or openWindow,
 * then compare what was recorded; only the file lookups are real, on small fake install trees that
 * Folders makes in the temp directory. The Platform tests, and the last one on PATH, call the real
 * platform functions instead, starting shells and changing the environment of the test process.
 */
#include "window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A recording system: environment from a map, a clock the fake browser moves on.
struct Recorder {
  std::map<std::string, std::string> vars;
  std::vector<fs::path> onPath;
  // The default is above kShortLife, so a test that doesn't set it gets no "running" box.
  std::chrono::seconds lives{10};
  Error exitResult;
  Error startError;
  // Moves only when the fake wait adds lives to it, so measured lifetimes are exact and no test
  // sleeps.
  std::chrono::steady_clock::time_point clock{};

  std::vector<std::string> log, boxes, opened;
  fs::path started;
  std::vector<std::string> args;
  int waits = 0, releases = 0;

  // The lambdas hold this, so the Recorder must outlive the returned system. Fields are read at
  // call time, which lets a test change them after calling system().
  WindowSystem system() {
    WindowSystem s;
    s.env = [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // An empty variable counts as unset, so findBrowser skips that root.
      if (it == vars.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
    s.exists = exists;
    s.browsersOnPath = [this] { return onPath; };
    s.dataDir = [] { return fs::path("/data/RadaZav"); };
    s.start = [this](const fs::path& exe, const std::vector<std::string>& a) {
      started = exe;
      args = a;
      // The id 42 is arbitrary; the fake wait checks that openWindow passes back the same process
      // it was given.
      return Result<platform::Process>{{42}, startError};
    };
    s.wait = [this](platform::Process& p) {
      EXPECT_EQ(p.id, 42);
      ++waits;
      clock += lives;
      return exitResult;
    };
    s.release = [this](platform::Process&) { ++releases; };
    s.openDefault = [this](std::string_view address) {
      opened.emplace_back(address);
      return Error();
    };
    s.showMessage = [this](std::string_view text) { boxes.emplace_back(text); };
    s.now = [this] { return clock; };
    s.log = [this](std::string_view line) { log.emplace_back(line); };
    return s;
  }
};

// Gives each test its own folder, named by process id and test name, so parallel runs don't
// collide. SetUp only clears leftovers; the folder itself first appears when a test creates
// something in it.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("zelk-window-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Makes <root>/<name> a root with a file (or folder) at the given browser place.
  std::string install(const std::string& name, const fs::path& place, bool asFolder = false) {
    // With asFolder the executable's own path becomes a directory; otherwise only its parents are
    // made and a small file is written there.
    fs::path at = root / name / place;
    fs::create_directories(asFolder ? at : at.parent_path());
    if (!asFolder) std::ofstream(at) << "#!";
    return (root / name).string();
  }

  fs::path root;
  const fs::path edge = fs::path("Microsoft") / "Edge" / "Application" / "msedge.exe";
  const fs::path chrome = fs::path("Google") / "Chrome" / "Application" / "chrome.exe";
};

// Must match the text in openWindow word for word, since the boxes are compared as whole strings.
const char* kRunning =
    "Zelk Bot is running.\n\nIf you can see the Zelk Bot window, keep this message open while "
    "you use it.\nClick OK to stop Zelk Bot.";
const char* kInBrowser =
    "Zelk Bot is open in your browser.\n\nKeep this message open while you use it.\nClick OK "
    "to stop Zelk Bot.";

}  // namespace

TEST_F(Folders, EdgeInAnyRootWinsOverChrome) {
  Recorder r;
  r.vars["ProgramFiles(x86)"] = install("x86", edge);
  r.vars["ProgramFiles"] = install("pf", chrome);
  EXPECT_EQ(findBrowser(r.system()), root / "x86" / edge);

  // Here Chrome sits in an earlier root than Edge, which would win if the search went root by
  // root.
  Recorder later;
  later.vars["ProgramFiles"] = install("pf", chrome);
  later.vars["LocalAppData"] = install("local", edge);
  EXPECT_EQ(findBrowser(later.system()), root / "local" / edge);
}

TEST_F(Folders, ChromeForTheUserOnly) {
  Recorder r;
  // This folder is never created, so the search has to go on past a root that is set but missing.
  r.vars["ProgramFiles"] = (root / "empty").string();
  r.vars["LocalAppData"] = install("local", chrome);
  EXPECT_EQ(findBrowser(r.system()), root / "local" / chrome);
}

TEST_F(Folders, AFolderNamedLikeTheBrowserIsNoBrowser) {
  Recorder r;
  // The Edge path exists but is a directory, so exists() rejects it and the search reaches Chrome.
  r.vars["ProgramFiles"] = install("pf", edge, /*asFolder=*/true);
  r.vars["ProgramW6432"] = install("w64", chrome);
  EXPECT_EQ(findBrowser(r.system()), root / "w64" / chrome);
}

TEST_F(Folders, NothingInstalled) {
  Recorder r;
  r.vars["ProgramFiles"] = "";
  r.vars["ProgramFiles(x86)"] = (root / "missing").string();
  EXPECT_EQ(findBrowser(r.system()), fs::path());
  // The roots still give nothing, so the result now comes from the PATH list.
  r.onPath = {"/usr/bin/chromium"};
  EXPECT_EQ(findBrowser(r.system()), fs::path("/usr/bin/chromium")) << "PATH comes last";
}

TEST_F(Folders, TheTenArguments) {
  std::vector<std::string> want = {
      "--app=http://127.0.0.1:47831/",
      "--user-data-dir=/data/RadaZav/profile",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-mode",
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      "--disable-features=CalculateNativeWinOcclusion,IntensiveWakeUpThrottling",
      "--window-size=1100,820",
  };
  Recorder r;
  r.vars["ProgramFiles"] = install("pf", edge);
  EXPECT_FALSE(openWindow("http://127.0.0.1:47831/", true, r.system()));
  EXPECT_EQ(r.started, root / "pf" / edge);
  // Compares the whole list, so the order of the arguments is fixed too.
  EXPECT_EQ(r.args, want);
}

// Runs openWindow with wait on for lives around the five second limit. At 5s the box stays away
// because the test is "less than"; 3s brings it up. A life of 3723s is 3600 + 120 + 3, logged as
// 1h2m3s. The case with exit status 1 still expects no error from openWindow, only the log line.
TEST_F(Folders, WaitingOnTheWindow) {
  // browser life, exit result, log line, whether the "running" box shows
  struct Case {
    std::chrono::seconds lives;
    Error exit;
    const char* line;
    bool box;
  } cases[] = {
      {10s, {}, "the window closed after 10s (<nil>)", false},
      {5s, {}, "the window closed after 5s (<nil>)", false},
      {3s, {}, "the window closed after 3s (<nil>)", true},
      {0s, Error("exit status 1"), "the window closed after 0s (exit status 1)", true},
      {3723s, {}, "the window closed after 1h2m3s (<nil>)", false},
  };
  std::string pf = install("pf", chrome);
  for (const auto& c : cases) {
    // A fresh Recorder per case restarts the clock and empties the log and boxes.
    Recorder r;
    r.vars["ProgramFiles"] = pf;
    r.lives = c.lives;
    r.exitResult = c.exit;
    EXPECT_FALSE(openWindow("http://127.0.0.1:47831/", true, r.system()));
    std::vector<std::string> log = {"opened the window with chrome.exe", c.line};
    EXPECT_EQ(r.log, log);
    EXPECT_EQ(r.boxes, c.box ? std::vector<std::string>{kRunning} : std::vector<std::string>{});
    EXPECT_EQ(r.waits, 1);
  }
}

TEST_F(Folders, WithoutWaitNothingIsWaitedForOrShown) {
  Recorder r;
  r.vars["ProgramFiles"] = install("pf", edge);
  // Short enough to bring up the box if the process were waited for, so the empty boxes below mean
  // something.
  r.lives = 1s;
  EXPECT_FALSE(openWindow("http://127.0.0.1:47832/", false, r.system()));
  EXPECT_EQ(r.waits, 0);
  EXPECT_EQ(r.releases, 1);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.args[1], "--user-data-dir=/data/RadaZav/profile") << "the same profile folder";
}

// The start error comes back unchanged, before anything is logged or shown.
TEST_F(Folders, AStartFailureIsTheError) {
  Recorder r;
  r.vars["ProgramFiles"] = install("pf", edge);
  r.startError = Error("start msedge.exe: permission denied");
  Error e = openWindow("http://127.0.0.1:47831/", true, r.system());
  EXPECT_EQ(e.message(), "start msedge.exe: permission denied");
  EXPECT_TRUE(r.log.empty());
  EXPECT_TRUE(r.boxes.empty());
}

TEST_F(Folders, DefaultBrowserWhenNoneIsFound) {
  for (bool wait : {true, false}) {
    // No variables and no PATH entries, so findBrowser returns an empty path.
    Recorder r;
    EXPECT_FALSE(openWindow("http://127.0.0.1:47831/", wait, r.system()));
    EXPECT_EQ(r.log, std::vector<std::string>{"no Edge or Chrome found, using the default browser"});
    EXPECT_EQ(r.opened, std::vector<std::string>{"http://127.0.0.1:47831/"});
    EXPECT_EQ(r.boxes, wait ? std::vector<std::string>{kInBrowser} : std::vector<std::string>{});
    EXPECT_TRUE(r.started.empty());
  }
}

// Uses a real shell to pin down the error texts: a zero exit is no error, a nonzero one gives its
// number, and a death by signal names the signal. In the last case the shell kills itself, as $$
// is its own process id.
TEST(Platform, ProcessExitStatus) {
  // shell command, wait result
  std::pair<const char*, const char*> cases[] = {
      {"exit 0", "<nil>"}, {"exit 3", "exit status 3"}, {"kill -TERM $$", "signal: terminated"}};
  for (auto [cmd, want] : cases) {
    auto p = platform::startProcess("/bin/sh", {"-c", cmd});
    ASSERT_FALSE(p.error) << p.error.message();
    Error e = platform::waitProcess(p.value);
    EXPECT_EQ(e ? e.message() : "<nil>", want) << cmd;
  }
  // A program that doesn't exist must fail at the start, not later as an exit status from wait.
  auto missing = platform::startProcess("/nonexistent/msedge.exe", {});
  EXPECT_TRUE(missing.error);
}

TEST(Platform, TheBrowserInheritsNoOpenFiles) {
  // A file this process left open to children, as the server's sockets are.
  constexpr int leaked = 57;
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // The copy made by dup2 has no close-on-exec flag, so a child would inherit it unless
  // startProcess prevents that.
  ASSERT_EQ(::dup2(fd, leaked), leaked);
  ::close(fd);
  // The shell looks for descriptor 57 in its own /proc entry and exits with 3 if it is there,
  // which wait turns into an error. The number must stay equal to leaked.
  auto p = platform::startProcess("/bin/sh", {"-c", "[ -e /proc/$$/fd/57 ] && exit 3; exit 0"});
  ASSERT_FALSE(p.error) << p.error.message();
  Error e = platform::waitProcess(p.value);
  EXPECT_FALSE(e) << e.message();
  ::close(leaked);
}

TEST(Platform, AMessageWithANulShowsNothing) {
  // Returns at once instead of waiting for Enter.
  testing::internal::CaptureStderr();
  // The length is given because a plain C string would end at the NUL: 8 characters, the NUL and 6
  // more make 15.
  platform::showMessage(std::string("Zelk Bot\0hidden", 15));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Puts an executable chromium in both a relative and an absolute folder, and expects only the
// absolute one to be found.
TEST_F(Folders, BrowsersOnPathTakeOnlyAbsoluteFolders) {
  for (const char* dir : {"rel", "abs"}) {
    fs::create_directories(root / dir);
    fs::path exe = root / dir / "chromium";
    std::ofstream(exe) << "#!/bin/sh\n";
    fs::permissions(exe, fs::perms::owner_all);
  }
  const char* saved = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string oldPath = saved ? saved : "";
  fs::path oldDir = fs::current_path();
  // From here "rel" really leads to an executable, so leaving it out is a choice of browsersOnPath
  // and not a failed lookup.
  fs::current_path(root);
  // Three entries: a relative folder, an empty one between the two colons, and the absolute
  // folder.
  setenv("PATH", ("rel::" + (root / "abs").string()).c_str(), 1);
  auto found = platform::browsersOnPath();
  // PATH and the working directory are put back before the check, and before TearDown deletes the
  // folder.
  setenv("PATH", oldPath.c_str(), 1);
  fs::current_path(oldDir);
  EXPECT_EQ(found, std::vector<fs::path>{root / "abs" / "chromium"});
}
