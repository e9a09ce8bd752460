#include "log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "test/http_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Format, Verbs) {
  Error none;
  Error broken("bad thing");
  // format, arguments, expected text
  EXPECT_EQ(format("port %d", {47831}), "port 47831");
  EXPECT_EQ(format("%d below", {-5}), "-5 below");
  EXPECT_EQ(format("with %s", {"msedge.exe"}), "with msedge.exe");
  // An Error that holds nothing prints as <nil>, even in the middle of a message.
  EXPECT_EQ(format("(%v)", {none}), "(<nil>)");
  EXPECT_EQ(format("(%v)", {broken}), "(bad thing)");
  EXPECT_EQ(format("kept awake: %v", {true}), "kept awake: true");
  EXPECT_EQ(format("kept awake: %v", {false}), "kept awake: false");
  EXPECT_EQ(format("after %v", {3723s}), "after 1h2m3s");
  EXPECT_EQ(format("%q is", {"abc"}), "\"abc\" is");
  EXPECT_EQ(format("100%% %d", {1}), "100% 1");
  // A missing argument leaves a visible mark with its verb and does not end the formatting.
  EXPECT_EQ(format("%d and %d", {1}), "1 and %!d(MISSING)");
}

TEST(Format, Durations) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* out;
  } cases[] = {
      {0s, "0s"},          {12s, "12s"},         {4min, "4m0s"},      {3723s, "1h2m3s"},
      {1h, "1h0m0s"},      {90s, "1m30s"},       {1500ms, "1.5s"},    {250ms, "250ms"},
      {1500us, "1.5ms"},   {2us, "2\xC2\xB5s"},  {7ns, "7ns"},        {-12s, "-12s"},
      {100h + 1s, "100h0m1s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(c.in), c.out) << c.out;
}

TEST(Format, RoundToSeconds) {
  EXPECT_EQ(roundToSeconds(6400ms), 6s);
  // Exactly half goes away from zero, so 6.5 s gives 7 s and -1.5 s gives -2 s.
  EXPECT_EQ(roundToSeconds(6500ms), 7s);
  EXPECT_EQ(roundToSeconds(4999ms), 5s);
  EXPECT_EQ(roundToSeconds(-1500ms), -2s);
}

TEST(Format, Quoted) {
  // input, Go-style quoted form
  EXPECT_EQ(quotedText("abc"), R"("abc")");
  EXPECT_EQ(quotedText(""), R"("")");
  EXPECT_EQ(quotedText("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(quotedText("1\n2\t3\r"), R"("1\n2\t3\r")");
  EXPECT_EQ(quotedText(std::string("\x01\x7f", 2)), R"("\x01\x7f")");
  // FF can't begin a UTF-8 sequence, so the byte itself is shown in hex.
  EXPECT_EQ(quotedText("\xff"), R"("\xff")");
  EXPECT_EQ(quotedText("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(quotedText("\xC2\x85"), R"("\u0085")");
  // The length is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(quotedText(std::string("a\0b", 3)), R"("a\x00b")");
}

TEST(Format, ErrorfKeepsCause) {
  Error cause("listen on 127.0.0.1:47840: address in use",
              std::make_error_code(std::errc::address_in_use));
  Error e = errorf("no free port from %d to %d: %w", {47831, 47840, cause});
  EXPECT_EQ(e.message(), "no free port from 47831 to 47840: listen on 127.0.0.1:47840: address in use");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), cause.message());
  // errorf gives the new error no code of its own, so this one comes from the cause.
  EXPECT_EQ(e.code(), std::errc::address_in_use);
}

TEST(Format, OsErrorIsOneLine) {
  Error e = Error::os("start x", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.message(), "start x: No such file or directory");
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zelk-log-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name may have left, since old
    // log text would spoil the comparisons.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(LogFile, LineFormatAndMode) {
  fs::path file = dir / "log.txt";
  // The second call must add to the file and not replace it; the pattern below has to match the
  // whole text, both lines in order.
  appendLogLine(file, "stopped");
  appendLogLine(file, "again");
  std::string text = testhttp::readFile(file.string());
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  stopped\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  again\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. The log must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFile, RotatesOnlyPastTheLimit) {
  fs::path file = dir / "log.txt";
  // size before the write, whether the old text survives
  for (auto [size, kept] : {std::pair{kLogLimit, true}, std::pair{kLogLimit + 1, false}}) {
    // The limit is passed only above kLogLimit: a file of exactly 200000 bytes keeps its text, one
    // byte more and it is deleted.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    appendLogLine(file, "next");
    std::string text = testhttp::readFile(file.string());
    if (kept) {
      EXPECT_EQ(text.substr(0, size), std::string(size, 'x'));
      // 26 bytes are added: 19 for the time, 2 spaces, 4 for "next" and the line feed.
      EXPECT_EQ(text.size(), size + 26);
    } else {
      EXPECT_EQ(text.size(), 26u) << "a new file starts with the line";
      EXPECT_EQ(text.substr(19), "  next\n");
    }
  }
}

TEST_F(LogFile, AFileThatWontGoIsEmptiedOrLeftAlone) {
  fs::path file = dir / "log.txt";
  const std::string old(kLogLimit + 1, 'x');
  auto refuse = [](const fs::path&) { return false; };
  LogDisk stuck = systemLogDisk();
  stuck.remove = refuse;
  LogDisk locked{refuse, refuse};
  // disk, size after the line
  for (auto [disk, size] : {std::pair{stuck, std::size_t{26}}, std::pair{locked, old.size()}}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << old;
    appendLogLine(file, "next", disk);
    EXPECT_EQ(fs::file_size(file), size);
  }
}

TEST_F(LogFile, LogTimeIsZeroPadded) {
  // Only the shape is checked, because the local time of second 0 depends on the machine's time
  // zone.
  EXPECT_TRUE(std::regex_match(logTime(0), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(LogFile, DataDirUnderLocalAppDataOrTheUsersDataFolder) {
  // The environment belongs to the whole process, so the old values are kept for later tests;
  // nullopt marks a variable that was not set and must be unset again.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"LocalAppData", "XDG_DATA_HOME", "HOME", "TMPDIR"}) {
    const char* v = std::getenv(name);
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  fs::create_directories(dir / "tmp");
  unsetenv("XDG_DATA_HOME");

  // Neither "local" nor "deeper" exists yet, so dataDir() has to create the missing parents as
  // well.
  setenv("LocalAppData", (dir / "local" / "deeper").c_str(), 1);
  EXPECT_EQ(dataDir(), dir / "local" / "deeper" / "RadaZav");
  struct stat st{};
  ASSERT_EQ(stat((dir / "local" / "deeper" / "RadaZav").c_str(), &st), 0);
  // Only the owner may enter or list the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Empty counts as unset. Not the shared temporary folder: the user's own data folder.
  setenv("LocalAppData", "", 1);
  EXPECT_EQ(dataDir(), dir / "home" / ".local" / "share" / "RadaZav");
  // HOME is still set here, so this shows that XDG_DATA_HOME is preferred to it.
  setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  EXPECT_EQ(dataDir(), dir / "xdg" / "RadaZav");
  // writeLog looks the folder up at the time of the call, so the line lands where the variables
  // point now.
  writeLog("into the data folder");
  EXPECT_TRUE(fs::exists(dir / "xdg" / "RadaZav" / "log.txt"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With both variables gone, the folder under TMPDIR is the last resort.
  EXPECT_EQ(dataDir(), dir / "tmp" / "RadaZav");

  for (const auto& [name, value] : saved)
    if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
}
