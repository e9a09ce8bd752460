// Starts the real radazav (and RadaZav.exe under wine) on loopback with a fake browser and
// checks what a user and the page see: the routes over real HTTP, the hand-off to a running
// copy, the message boxes, the log of a whole run and the time it takes to stop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "fake_exchange.h"
#include "handler.h"
#include "log.h"
#include "platform/platform.h"
#include "ports.h"
#include "server.h"
#include "window.h"
#include "test/http_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testhttp::Response;

namespace {

// Read once during static initialisation, before any test runs, so the tests compare against the
// same bytes. The routes test keeps pointers to these strings rather than copies, which works
// because they live until the program ends.
const std::string kPage = testhttp::readFile(PAGE_HTML);
const std::string kIcon = testhttp::readFile(ICON_PNG);

// A child process with a pipe on its stdin and its stderr in a file; a thread waits for it
// so a test can wait with a deadline.
class Child {
 public:
  // The command line is exe followed by args, so argv[0] is the path itself, and exe must be a
  // path because posix_spawn does not search PATH. The env map is the child's whole environment:
  // nothing of the test program's own environment reaches it unless a caller puts it there.
  Child(const std::string& exe, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const fs::path& errFile) {
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // The actions run in the child in the order they were added. The child has to drop its copy of
    // the write end, or its own open descriptor would keep its stdin from reaching the end after
    // closeStdin.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    // stdout and stderr are opened separately on one file, each with its own offset, and O_APPEND
    // keeps them from writing over each other. It also means a file used for a second child still
    // holds the first one's text, which is why tests remove it before starting again.
    posix_spawn_file_actions_addopen(&fa, 1, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings inside all, so all must stay unchanged from here until
    // posix_spawn has returned. The closing nullptr marks the end of the list, and the environment
    // below is built the same way.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0) << exe;
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the read end and keeps the write end, through which pressEnter answers
    // the child's message boxes.
    close(in[0]);
    stdin_ = in[1];
    // Started after posix_spawn has filled in pid_, since the thread reads it without a lock. It
    // blocks in waitpid, which also reaps the child, and tries again when a signal interrupts the
    // call.
    waiter_ = std::thread([this] {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // Status, end time and the done flag change under one lock, so a test that sees done_ set
      // also sees the other two. The time is taken here, when the process is reaped, so a test may
      // look at it much later and still measure the true duration.
      std::lock_guard lock(mu_);
      status_ = status;
      endedAt_ = Clock::now();
      done_ = true;
      ended_.notify_all();
    });
  }
  ~Child() {
    // A child that still runs, for example after a failed assertion left the test early, is killed
    // first. Without that the join below would wait for as long as the child waits for an answer.
    // The write end of its stdin is closed last.
    if (!ended(0ms)) kill(pid_, SIGKILL);
    waiter_.join();
    if (stdin_ >= 0) close(stdin_);
  }

  /// true once the process has ended, waiting at most limit.
  bool ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate is checked before any waiting, so a child that has already ended gives true at
    // once, and a limit of 0ms is a plain poll, as the destructor uses it.
    return ended_.wait_for(lock, limit, [&] { return done_; });
  }
  /// The exit status (-1 for a signal); waits at most limit.
  int exitStatus(std::chrono::milliseconds limit = 10s) {
    // -2 means the child was still running when the limit passed, which keeps it apart from -1 for
    // a signal and from real exit codes, 0 to 255. After a true answer the waiter thread writes
    // nothing more, so status_ is read without the lock.
    if (!ended(limit)) return -2;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // Holds the clock's epoch until the child has ended, so tests call exitStatus first and ask for
  // the time afterwards.
  Clock::time_point endedAt() {
    std::lock_guard lock(mu_);
    return endedAt_;
  }
  // The newline stays in the pipe until the child reads it, so a test may call this before the
  // message box is up, and several do so right after the start.
  void pressEnter() { (void)!write(stdin_, "\n", 1); }
  /// Leaves the child's stdin at its end, as for a program started from a desktop launcher.
  void closeStdin() {
    // Closing the write end lets the child's next read report the end of its input. The -1 stops
    // the destructor from closing the same number again after it may have been given to another
    // file.
    close(stdin_);
    stdin_ = -1;
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  std::thread waiter_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool done_ = false;
  int status_ = 0;
  Clock::time_point endedAt_;
};

// Waits for a condition that another process brings about, checking every 20 ms.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 10s) {
  // The condition is tried before the time is checked, so it runs at least once even with a tiny
  // limit. The limit is looked at between tries and does not cut a try short: with answersProbe,
  // which may take up to a second itself, the wait can run over by about that much.
  auto until = Clock::now() + limit;
  while (!ok()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The body must equal the word exactly. An answer such as "radazav!" from another program gives
// false, and so does a port where nothing answers, because the body is then empty.
bool answersProbe(int port) {
  return testhttp::exchange(port, testhttp::request("GET", "/__radazav", "127.0.0.1:" + std::to_string(port)), 1s)
             .body == "radazav";
}

// The messages of a log file; every line must carry the time stamp and two spaces.
std::vector<std::string> logMessages(const fs::path& file) {
  // The whole line has to match the stamp pattern, and the captured rest is the message. A line
  // that does not match fails the test and adds an empty string, so the indexes of later messages
  // still agree with the lines of the file. A file that does not exist gives an empty list.
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*))");
  while (std::getline(in, line)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, stamp)) << line;
    out.push_back(m[1]);
  }
  return out;
}

// Used on args.txt, where the fake browser writes one argument per line. A final newline adds no
// empty element: "a\nb\n" gives two entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The ten arguments, and --no-sandbox when the tests run as root (Chromium needs it then).
// The app address carries the run's token in its fragment: the one the browser was given.
std::vector<std::string> tenArgs(int port, const fs::path& profile, const std::vector<std::string>& given) {
  std::string app = "--app=http://127.0.0.1:" + std::to_string(port) + "/";
  // The token differs from run to run, so it is copied from given, but only if that first argument
  // has the full shape with 64 hex digits. Otherwise the expected address has no fragment and the
  // comparison fails. The port comes from the parameter, so a wrong port in given is still
  // noticed.
  if (!given.empty() && std::regex_match(given[0], std::regex(R"(--app=http://127\.0\.0\.1:\d+/#run=[0-9a-f]{64})")))
    app += given[0].substr(given[0].find('#'));
  std::vector<std::string> args{app,
          "--user-data-dir=" + profile.string(),
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-mode",
          "--disable-background-timer-throttling",
          "--disable-renderer-backgrounding",
          "--disable-backgrounding-occluded-windows",
          "--disable-features=CalculateNativeWinOcclusion,IntensiveWakeUpThrottling",
          "--window-size=1100,820"};
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

// Searched for as one piece in the host's stderr, so blank line, line break and spacing all have
// to agree with what the host prints. The wine tests look for its first sentence alone.
const char* kRunningBox =
    "Zelk Bot is running.\n\nIf you can see the Zelk Bot window, keep this message open while "
    "you use it.\nClick OK to stop Zelk Bot.";

// A temporary LocalAppData, ProgramFiles with the fake Edge, and a PATH of our own.
class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run at the same time apart. The
    // folder is removed first because an earlier process with the same id may have left one
    // behind.
    root = fs::temp_directory_path() /
           ("zelk-run-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    for (const char* d : {"local", "tmp", "bin", "browser"}) fs::create_directories(root / d);
    port = testhttp::freePort();
  }
  // The test body's local Child objects are destroyed before this runs, so their processes have
  // ended by the time the folder goes.
  void TearDown() override { fs::remove_all(root); }

  // Installs the fake browser as Edge under root/<name> (a ProgramFiles).
  fs::path installEdge(const std::string& name) {
    // Gives back the folder to use as ProgramFiles, not the path of msedge.exe. Passing another
    // name, such as pf2, gives a second start its own installation.
    fs::path dir = root / name / "Microsoft" / "Edge" / "Application";
    fs::create_directories(dir);
    fs::copy_file(FAKE_BROWSER_EXE, dir / "msedge.exe", fs::copy_options::overwrite_existing);
    return root / name;
  }

  // The child's complete environment. PATH holds just root/bin, so xdg-open is found only where a
  // test puts one there, and ProgramFiles is left out, so there is no Edge until a test adds it.
  // FAKE_BROWSER_MS is how long the fake window lasts, and creating the file named by
  // FAKE_BROWSER_STOP ends it sooner.
  std::map<std::string, std::string> env(const std::string& fakeDir, const std::string& ms) {
    fs::create_directories(fakeDir);
    return {{"PATH", (root / "bin").string()},
            {"HOME", root.string()},
            {"TMPDIR", (root / "tmp").string()},
            {"LocalAppData", (root / "local").string()},
            {"RADAZAV_PORT", std::to_string(port)},
            {"FAKE_BROWSER_DIR", fakeDir},
            {"FAKE_BROWSER_MS", ms},
            {"FAKE_BROWSER_STOP", (root / "stop").string()}};
  }

  std::unique_ptr<Child> start(const std::map<std::string, std::string>& vars,
                               const std::string& errName = "stderr.txt") {
    // Two copies running in one test need different errName values, because output is appended and
    // errText could not tell whose box it found.
    return std::make_unique<Child>(RADAZAV_EXE, std::vector<std::string>{}, vars, root / errName);
  }

  // env gives every copy started in a test the same LocalAppData, so a first and a second copy
  // write into this one log.
  fs::path logFile() const { return root / "local" / "RadaZav" / "log.txt"; }
  std::string errText(const std::string& name = "stderr.txt") const {
    return testhttp::readFile((root / name).string());
  }

  fs::path root;
  int port = 0;
};

}  // namespace

// A normal run with nobody answering anything: the fake window lasts 6 s, which is long enough not
// to be taken for a hand-over, and the host then has to stop by itself with status 0. Compare the
// 1 s window further down, which leaves the host behind a message box.
TEST_F(Run, WholeRunFromStartToStop) {
  auto vars = env((root / "browser").string(), "6000");
  vars["ProgramFiles"] = installEdge("pf").string();
  auto host = start(vars);

  // The fake browser writes page.html once it has fetched the page, so the file shows that the
  // host is up, has opened the window and has served it.
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "browser" / "page.html"); }))
      << errText();
  auto seenAt = Clock::now();
  EXPECT_TRUE(testhttp::readFile((root / "browser" / "page.html").string()) == kPage)
      << "the browser got the page byte for byte";
  auto given = lines(testhttp::readFile((root / "browser" / "args.txt").string()));
  EXPECT_EQ(given, tenArgs(port, root / "local" / "RadaZav" / "profile", given));

  // A keep-alive connection left open must not hold up the stop.
  int idle = testhttp::connectTo(port);
  testhttp::sendAll(idle, "GET /__radazav HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(testhttp::readOne(idle, 2s).body, "radazav");

  // The host closes it as its shutdown begins, after the window has closed.
  Clock::time_point closedAt;
  // readAll returns when the host closes the idle connection, and that moment stands for the
  // beginning of the shutdown. The thread is needed because the test is meanwhile waiting for the
  // process to end.
  std::thread watch([&] {
    testhttp::readAll(idle, 15s);
    closedAt = Clock::now();
  });
  EXPECT_EQ(host->exitStatus(15s), 0);
  // The join comes before closedAt is read, as the thread writes it without a lock, and before
  // close(idle), as the thread is reading from that descriptor.
  watch.join();
  close(idle);
  EXPECT_LT(host->endedAt() - closedAt, 2s) << "stopped within 2 s of the shutdown";
  EXPECT_LT(host->endedAt() - seenAt, 8s) << "6 s of window and at most 2 s to stop";

  // The complete log, compared as a whole, so an extra line fails the test as much as a missing
  // one. The 6 s are the 6000 ms given to the fake browser.
  std::vector<std::string> want = {
      "Zelk Bot 1.17.1 started on port " + std::to_string(port),
      "opened the window with msedge.exe",
      "the window closed after 6s (<nil>)",
      "stopped",
  };
  EXPECT_EQ(logMessages(logFile()), want);
  EXPECT_EQ(errText(), "") << "no message box";
  EXPECT_FALSE(answersProbe(port));
}

TEST_F(Run, RoutesOverRealHttp) {
  auto vars = env((root / "browser").string(), "60000");
  vars["ProgramFiles"] = installEdge("pf").string();
  auto host = start(vars);
  ASSERT_TRUE(eventually([&] { return answersProbe(port); })) << errText();
  const std::string p = std::to_string(port);
  const std::string h = "127.0.0.1:" + p;
  const std::string safety =
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
      "Cross-Origin-Resource-Policy: same-origin\r\nReferrer-Policy: no-referrer\r\n";
  // Builds the full expected answer, so the order and spelling of the headers are checked along
  // with the body. For "radazav" it gives status 200 and Content-Length: 7. A new header in the
  // host's answers has to be added here or in safety.
  auto text = [&](int status, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n" + safety +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  // HEAD is answered with the head alone, its Content-Length kept.
  auto headOnly = [](const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); };
  const std::string json = "Content-Type: application/json";
  // Its 56 characters appear as Content-Length: 56 in the answer to HEAD too, although headOnly
  // cuts the expected text right after the blank line.
  const std::string passes = "This program passes on only reads and one kind of order.";

  // request, whole answer expected byte for byte
  std::vector<std::pair<std::string, std::string>> cases = {
      {testhttp::request("GET", "/__radazav", h), text(200, "OK", "radazav")},
      {testhttp::request("GET", "/__radazav", "localhost:" + p), text(200, "OK", "radazav")},
      {testhttp::request("GET", "/", "127.0.0.1"), text(403, "Forbidden", "Forbidden")},
      {testhttp::request("GET", "/", "LOCALHOST:" + p), text(403, "Forbidden", "Forbidden")},
      {testhttp::request("GET", "/", "127.0.0.1:1" + p), text(403, "Forbidden", "Forbidden")},
      {testhttp::request("GET", "/index.html", h), text(404, "Not Found", "Not found")},
      {testhttp::request("GET", "/%69con.png", h), text(404, "Not Found", "Not found")},
      {testhttp::request("HEAD", "/", h), headOnly(text(405, "Method Not Allowed", passes))},
      {testhttp::request("POST", "/", h), text(405, "Method Not Allowed", passes)},
      {testhttp::request("GET", "/__awake", h), text(405, "Method Not Allowed", "This is asked with POST.")},
      {testhttp::request("GET", "/bybit/", h), text(404, "Not Found", "Not found")},
      {testhttp::request("GET", "/bybit/v5/market/tickers/", h), text(404, "Not Found", "Not found")},
      {testhttp::request("POST", "/__awake", h, {"Content-Type: application/json; charset=utf-8"}, R"({"on":true})"),
       text(415, "Unsupported Media Type", "This is sent as JSON.")},
      {testhttp::request("POST", "/__awake", h, {json}, R"({"on":true,"x":1})"),
       text(400, "Bad Request", "Not understood.")},
      {testhttp::request("POST", "/__awake", h, {json}, std::string(65, ' ')),
       text(400, "Bad Request", "Not understood.")},
      {testhttp::request("POST", "/__awake", h, {json, "Sec-Fetch-Site: cross-site"}, R"({"on":true})"),
       text(403, "Forbidden", "Forbidden")},
      {testhttp::request("POST", "/__awake", h, {json, "Origin: http://127.0.0.1:1"}, R"({"on":true})"),
       text(403, "Forbidden", "Forbidden")},
  };
  // The Host cases show an exact comparison: a missing port, capital letters, or a 1 put before
  // the port, such as 15000 for 5000, all give 403. /%69con.png would be /icon.png after decoding
  // and must stay unknown. Each request goes out on a connection of its own, since the answers
  // close theirs.
  for (const auto& [req, answer] : cases)
    EXPECT_EQ(testhttp::exchange(port, req).raw, answer) << req;

  // A request as the page itself would send it, with Origin and Host naming the same address. It
  // is the counterpart of the two 403 cases above, where the origin or the fetch site is foreign.
  auto awake = [&](const char* body) {
    return testhttp::exchange(port, testhttp::request("POST", "/__awake", "localhost:" + p,
                                                      {json, "Origin: http://localhost:" + p,
                                                       "Sec-Fetch-Site: same-origin"},
                                                      body));
  };
  // The newline after the JSON must be accepted, while the extra member "x" and the 65 spaces
  // above are refused.
  Response on = awake("{\"on\":true}\n");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.header("Content-Type"), "application/json");
  EXPECT_EQ(on.body, R"({"supported":true,"awake":true})");
  EXPECT_EQ(awake(R"({"on":false})").body, R"({"supported":true,"awake":false})");
  // Asked a second time on purpose: switching off what is already off gives the same answer and no
  // error.
  EXPECT_EQ(awake(R"({"on":false})").body, R"({"supported":true,"awake":false})");

  // target, content type, body
  for (auto [target, type, body] : {std::tuple{"/?x=1", "text/html; charset=utf-8", &kPage},
                                    std::tuple{"/zelk-bot.html", "text/html; charset=utf-8", &kPage},
                                    std::tuple{"/icon.png", "image/png", &kIcon},
                                    std::tuple{"/favicon.ico", "image/png", &kIcon}}) {
    Response r = testhttp::exchange(port, testhttp::request("GET", target, h));
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\n" + safety +
                       "Content-Length: " + std::to_string(body->size()) +
                       "\r\nConnection: close\r\n\r\n";
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print the whole page or the
    // bytes of the image on a mismatch. The message shows the first 400 bytes, which is enough to
    // see the head.
    EXPECT_TRUE(r.raw == head + *body) << target << ": " << r.raw.substr(0, 400);
  }

  // The stop file ends the fake window. How long that window has lasted depends on how fast the
  // checks ran, so the host may take it for a short-lived one and show its box. The Enter below is
  // then already waiting in the pipe.
  std::ofstream(root / "stop") << "";
  host->pressEnter();
  EXPECT_EQ(host->exitStatus(10s), 0);
}

TEST_F(Run, SecondStartHandsOffToTheRunningCopy) {
  auto vars = env((root / "browser").string(), "60000");
  vars["ProgramFiles"] = installEdge("pf").string();
  auto first = start(vars);
  ASSERT_TRUE(eventually([&] { return answersProbe(port); })) << errText();

  // Same port and same LocalAppData as the first copy, but a browser folder and an installation of
  // its own, so args.txt in browser2 can come only from this start.
  auto second = env((root / "browser2").string(), "0");
  second["ProgramFiles"] = installEdge("pf2").string();
  auto t0 = Clock::now();
  auto copy = start(second, "stderr2.txt");
  EXPECT_EQ(copy->exitStatus(5s), 0) << errText("stderr2.txt");
  EXPECT_LT(copy->endedAt() - t0, 3s) << "it exits at once, without waiting for its window";
  EXPECT_TRUE(eventually([&] { return fs::exists(root / "browser2" / "args.txt"); }));
  // The token is read from the first copy's browser and expected in the second one's arguments. A
  // second start that made a token of its own would fail the comparison below.
  auto given = lines(testhttp::readFile((root / "browser" / "args.txt").string()));
  EXPECT_EQ(lines(testhttp::readFile((root / "browser2" / "args.txt").string())),
            tenArgs(port, root / "local" / "RadaZav" / "profile", given))
      << "a window on the first copy's address and token, with the same profile";
  EXPECT_EQ(errText("stderr2.txt"), "");

  std::ofstream(root / "stop") << "";
  first->pressEnter();
  EXPECT_EQ(first->exitStatus(10s), 0);
  auto log = logMessages(logFile());
  // The checks below index up to log[3], so a shorter log has to end the test here. Entries 0 and
  // 1 belong to the first copy's start, 2 and 3 to the second start, and the last line is the
  // first copy's again.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[2], "already running on port " + std::to_string(port) + ", opening another window");
  EXPECT_EQ(log[3], "opened the window with msedge.exe");
  EXPECT_EQ(log.back(), "stopped");
}

TEST_F(Run, ShortLivedWindowKeepsServingUntilTheBoxIsAnswered) {
  // how the box is answered
  for (bool byEnter : {true, false}) {
    SCOPED_TRACE(byEnter ? "Enter" : "SIGTERM");
    // Each pass begins without log and stderr. Output is appended, so the box of the first pass
    // would otherwise satisfy the wait of the second one before its host had started.
    fs::remove_all(root / "local");
    fs::remove(root / "stderr.txt");
    auto vars = env((root / "browser").string(), "1000");
    vars["ProgramFiles"] = installEdge("pf").string();
    auto host = start(vars);
    ASSERT_TRUE(eventually([&] { return errText().find(kRunningBox) != std::string::npos; }))
        << errText();
    EXPECT_TRUE(answersProbe(port)) << "still serving while the box is open";
    // The window has closed by now, so a host that simply followed its browser would end within
    // this time. Still running after 300 ms shows that it waits for the answer to the box.
    EXPECT_FALSE(host->ended(300ms));
    if (byEnter)
      host->pressEnter();
    else
      host->signal(SIGTERM);
    EXPECT_EQ(host->exitStatus(5s), 0);
    auto log = logMessages(logFile());
    // Takes the last two entries. The min guards a log with fewer: with one entry it steps back by
    // one, where a fixed 2 would go before the beginning.
    std::vector<std::string> tail(log.end() - std::min<std::size_t>(2, log.size()), log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"the window closed after 1s (<nil>)", "stopped"}));
  }
}

TEST_F(Run, WithoutEdgeOrChromeTheDefaultBrowserOpens) {
  // The temporary stream is closed at the end of the statement, so the script is complete before
  // the host can run it. It uses the shell's built-in echo, and needs nothing from the PATH that
  // holds just root/bin.
  std::ofstream(root / "bin" / "xdg-open")
      << "#!/bin/sh\necho \"$@\" > " << (root / "xdg-open.txt").string() << "\n";
  fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  auto host = start(env((root / "browser").string(), "0"));
  ASSERT_TRUE(eventually([&] { return errText().find("Zelk Bot is open in your browser.") != std::string::npos; }))
      << errText();
  EXPECT_TRUE(eventually([&] { return fs::exists(root / "xdg-open.txt"); }));
  // The final newline in the pattern is the one echo adds. The whole file has to match, so the
  // default browser must have been given the address with its token and no other argument.
  EXPECT_TRUE(std::regex_match(testhttp::readFile((root / "xdg-open.txt").string()),
                               std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port) + "/#run=[0-9a-f]{64}\n")));
  EXPECT_TRUE(answersProbe(port));
  host->pressEnter();
  EXPECT_EQ(host->exitStatus(5s), 0);
  auto log = logMessages(logFile());
  std::vector<std::string> want = {"Zelk Bot 1.17.1 started on port " + std::to_string(port),
                                   "no Edge or Chrome found, using the default browser", "stopped"};
  EXPECT_EQ(log, want);
}

// Started from a launcher there is no terminal to answer on: a report returns at once, while
// the box that keeps the host serving waits for a stop signal.
TEST_F(Run, WithNoTerminalOnlyTheKeepRunningBoxWaits) {
  // A port that cannot be read makes the start fail with a report. With stdin at its end no Enter
  // can ever come, so the exit status of 1 shows that the report did not wait for one.
  auto vars = env((root / "browser").string(), "0");
  vars["RADAZAV_PORT"] = "abc";
  auto failed = start(vars);
  failed->closeStdin();
  EXPECT_EQ(failed->exitStatus(10s), 1) << "the start failure ends without an Enter";

  std::ofstream(root / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
  fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  // Removes the failure report of the first host, so that the texts found from here on are the
  // second host's.
  fs::remove(root / "stderr.txt");
  auto host = start(env((root / "browser").string(), "0"));
  host->closeStdin();
  ASSERT_TRUE(eventually([&] { return errText().find("Zelk Bot is open in your browser.") != std::string::npos; }))
      << errText();
  EXPECT_TRUE(answersProbe(port));
  // The same closed stdin as above, but this box must not count the end of input as an answer, or
  // the host would stop while the page is open in the browser.
  EXPECT_FALSE(host->ended(300ms));
  host->signal(SIGTERM);
  EXPECT_EQ(host->exitStatus(5s), 0);
}

TEST_F(Run, NoBrowserAtAllSaysWhatToInstallAndWhereThePageIs) {
  // No Edge, no Chrome, and no xdg-open on PATH for the default browser.
  auto host = start(env((root / "browser").string(), "0"));
  const std::string advice = "\nInstall Microsoft Edge or Google Chrome, or open http://127.0.0.1:" +
                             std::to_string(port) + "/ in your browser.";
  ASSERT_TRUE(eventually([&] { return errText().find(advice) != std::string::npos; })) << errText();
  // The text after "start xdg-open: " is the system's reason and is left unchecked. Unlike a
  // failed start, this case ends with status 0 once the box is answered, because the host itself
  // was serving.
  EXPECT_NE(errText().find("Zelk Bot could not open its window.\n\nstart xdg-open: "), std::string::npos)
      << errText();
  host->pressEnter();
  EXPECT_EQ(host->exitStatus(5s), 0);
}

// Out of descriptors, the host stops taking connections until some end, then goes on.
TEST_F(Run, RunningOutOfDescriptorsOnlyPausesAccepting) {
  auto vars = env((root / "browser").string(), "60000");
  vars["ProgramFiles"] = installEdge("pf").string();
  // prlimit sets the soft and the hard limit to 64 descriptors and then turns into the host by
  // exec. The process id that Child waits for and the stdin it writes to are therefore the host's
  // own.
  Child host("/usr/bin/prlimit", {"--nofile=64:64", RADAZAV_EXE}, vars, root / "stderr.txt");
  ASSERT_TRUE(eventually([&] { return answersProbe(port); })) << errText();
  std::vector<int> idle;
  // 100 connections against a limit of 64 descriptors. The kernel completes a connection while it
  // is still in the listen queue, so connecting does not depend on the host having accepted it.
  for (int i = 0; i < 100; ++i) idle.push_back(testhttp::connectTo(port));
  // More than the host can hold: the last of them wait unanswered.
  int waiting = idle.back();
  testhttp::sendAll(waiting, testhttp::request("GET", "/__radazav", "127.0.0.1:" + std::to_string(port)));
  // Closes all but the last one: the condition i + 1 < size stops at index 98 of 0 to 99. Entry 99
  // is the waiting connection, whose request was sent before the host had room for it.
  for (std::size_t i = 0; i + 1 < idle.size(); ++i) close(idle[i]);
  EXPECT_EQ(testhttp::readOne(waiting, 10s).body, "radazav") << "taken once others ended";
  close(waiting);
  EXPECT_TRUE(answersProbe(port));
  std::ofstream(root / "stop") << "";
  host.pressEnter();
  EXPECT_EQ(host.exitStatus(10s), 0);
}

TEST_F(Run, PortThatIsNotANumber) {
  // 0 and 65536 lie just outside the usable range of 1 to 65535, and abc is no number at all. All
  // three have to end in the same error, with the text from the environment quoted as given.
  for (const char* bad : {"0", "65536", "abc"}) {
    fs::remove_all(root / "local");
    fs::remove(root / "stderr.txt");
    auto vars = env((root / "browser").string(), "0");
    vars["RADAZAV_PORT"] = bad;
    auto host = start(vars);
    host->pressEnter();
    EXPECT_EQ(host->exitStatus(5s), 1) << bad;
    std::string error = "RADAZAV_PORT \"" + std::string(bad) + "\" is not a port number";
    // The failure is the single line in the log: no line about a start comes before it and no
    // "stopped" follows.
    EXPECT_EQ(logMessages(logFile()), std::vector<std::string>{"could not start: " + error});
    EXPECT_NE(errText().find("Zelk Bot could not start.\n\n" + error), std::string::npos) << errText();
    EXPECT_FALSE(fs::exists(root / "browser" / "args.txt")) << "no window";
  }
}

TEST_F(Run, PortHeldByAnotherProgram) {
  // The test program itself holds the port, from before the host starts until the end of the test.
  // Its answer to every request, the probe included, is 404 with "no", so the host cannot take it
  // for a running copy.
  PortTry held = tryPort(port);
  ASSERT_TRUE(held.listener);
  Server other(std::move(held.listener), [](Request&) { return reply(404, kTextType, "no"); });
  other.start({});

  auto host = start(env((root / "browser").string(), "0"));
  host->pressEnter();
  EXPECT_EQ(host->exitStatus(5s), 1);
  auto log = logMessages(logFile());
  ASSERT_EQ(log.size(), 1u);
  // rfind with position 0 tests whether the line begins with this text. The rest, after the last
  // colon, is the system's own wording and is left open.
  EXPECT_EQ(log[0].rfind("could not start: listen on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << log[0];
}

// The tests that start on the default range take turns, also across test programs run at once.
std::shared_ptr<void> defaultRangeTurn() {
  // The file lies in the common temporary folder, not in a test's own, so separate test programs
  // meet at the same lock. A caller has to keep the returned handle in a variable for the whole
  // test, since dropping it gives up the turn.
  return platform::lockFile(fs::temp_directory_path() / "zelk-default-ports.lock");
}

TEST_F(Run, DefaultRangeSkipsAPortHeldByAnotherProgram) {
  auto turn = defaultRangeTurn();
  PortTry held = tryPort(kFirstPort);
  if (!held.listener) GTEST_SKIP() << kFirstPort << " is in use on this machine";
  // One character longer than the real probe answer, so a host that looked only at the beginning
  // would take this server for a copy and hand over to it instead of going on to the next port.
  Server other(std::move(held.listener), [](Request&) { return reply(200, kTextType, "radazav!"); });
  other.start({});

  auto vars = env((root / "browser").string(), "60000");
  // With the variable gone the host chooses from its default range. The member port then says
  // nothing about where it serves, so the test reads the port from the address given to the
  // browser.
  vars.erase("RADAZAV_PORT");
  vars["ProgramFiles"] = installEdge("pf").string();
  auto host = start(vars);
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "browser" / "args.txt"); })) << errText();
  std::string app = lines(testhttp::readFile((root / "browser" / "args.txt").string()))[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(app, m, std::regex(R"(--app=http://127\.0\.0\.1:(\d+)/#run=[0-9a-f]{64})"))) << app;
  int served = std::stoi(m[1]);
  EXPECT_GT(served, kFirstPort);
  EXPECT_LE(served, kLastPort);
  EXPECT_TRUE(answersProbe(served));
  std::ofstream(root / "stop") << "";
  host->pressEnter();
  EXPECT_EQ(host->exitStatus(10s), 0);
}

// A copy serving 47832 while 47831 is free gets the next start's window (the whole range is
// probed first); once it has stopped, the next start takes 47832 again (the port last served
// on), so the page keeps its origin and its records.
TEST_F(Run, DefaultRangeFindsACopyBeyondAFreePortAndTriesTheLastPortFirst) {
  auto turn = defaultRangeTurn();
  {
    // Checks that both ports can be had, then gives them up: the listeners are destroyed at the
    // end of this block, before the host is started on the second port.
    PortTry a = listenOn(kFirstPort), b = listenOn(kFirstPort + 1);
    if (!a.listener || !b.listener) GTEST_SKIP() << "47831 or 47832 is in use on this machine";
  }
  // env puts this port into RADAZAV_PORT, which fixes the first copy to 47832 and leaves 47831
  // free below it.
  port = kFirstPort + 1;
  auto vars = env((root / "browser").string(), "60000");
  vars["ProgramFiles"] = installEdge("pf").string();
  auto first = start(vars);
  ASSERT_TRUE(eventually([&] { return answersProbe(port); })) << errText();
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "browser" / "args.txt"); }));

  auto second = env((root / "browser2").string(), "0");
  second.erase("RADAZAV_PORT");
  second["ProgramFiles"] = installEdge("pf2").string();
  auto copy = start(second, "stderr2.txt");
  EXPECT_EQ(copy->exitStatus(10s), 0) << errText("stderr2.txt");
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "browser2" / "args.txt"); }));
  // The first argument holds address and token together, so equality shows that the second start
  // both found the port and got the running copy's token.
  EXPECT_EQ(lines(testhttp::readFile((root / "browser2" / "args.txt").string()))[0],
            lines(testhttp::readFile((root / "browser" / "args.txt").string()))[0])
      << "a window on the copy at 47832, with its token";
  EXPECT_FALSE(answersProbe(kFirstPort)) << "no second copy on 47831";

  std::ofstream(root / "stop") << "";
  first->pressEnter();
  EXPECT_EQ(first->exitStatus(10s), 0);

  auto third = env((root / "browser3").string(), "60000");
  third.erase("RADAZAV_PORT");
  third["ProgramFiles"] = installEdge("pf3").string();
  // root/stop already exists from ending the first copy, and env names that file again. With it
  // the third browser would close at once, so it gets a stop file of its own.
  third["FAKE_BROWSER_STOP"] = (root / "stop3").string();
  auto next = start(third, "stderr3.txt");
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "browser3" / "args.txt"); })) << errText("stderr3.txt");
  std::string app = lines(testhttp::readFile((root / "browser3" / "args.txt").string()))[0];
  // The token is not compared here, because this is a new run. What counts is the port: 47831 is
  // free as well, yet the start must return to 47832.
  EXPECT_EQ(app.rfind("--app=http://127.0.0.1:" + std::to_string(kFirstPort + 1) + "/#run=", 0), 0u) << app;
  std::ofstream(root / "stop3") << "";
  next->pressEnter();
  EXPECT_EQ(next->exitStatus(10s), 0);
}

// RadaZav.exe under wine, in a prefix of the suite's own with wine's null graphics driver,
// so message boxes really open; box_reader.exe reads and presses them.
class Wine : public ::testing::Test {
 protected:
  // Static, because creating a prefix and starting wine is slow and the whole suite shares one.
  // work stays empty and ready stays false until SetUpTestSuite gets far enough to set them.
  static inline const fs::path winDir = WIN_DIR;
  static inline const fs::path exe = winDir / "RadaZav.exe";
  static inline const fs::path prefix = WINE_PREFIX_DIR;
  static inline const std::string wine = "/usr/lib/wine/wine64";
  static inline fs::path work;
  static inline bool ready = false;

  // The base for every wine process. The DLL override turns off mscoree and mshtml, so wine does
  // not stop to offer installing Mono or Gecko, and -all silences the traces that would otherwise
  // fill the output files.
  static std::map<std::string, std::string> baseEnv() {
    return {{"PATH", (work / "bin").string() + ":/usr/bin:/bin"},
            {"HOME", work.string()},
            {"WINEPREFIX", prefix.string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            // Wine takes arguments and file names in the locale's encoding.
            {"LC_ALL", "C.UTF-8"}};
  }
  // Gives back -2 when the limit passes, and the Child's destructor then kills the process. Output
  // goes to wine.txt, which SetUp shows when the prefix could not be prepared.
  static int runWine(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    Child c(wine, args, baseEnv(), work / "wine.txt");
    return c.exitStatus(limit);
  }

  static void SetUpTestSuite() {
    // Leaves quietly when something is needed that is not there. It sets no result itself: ready
    // stays false, and the SetUp of each test decides between skipping and failing.
    if (!fs::exists(exe) || !fs::exists(winDir / "fakebrowser.exe") || !fs::exists(winDir / "box_reader.exe") ||
        !fs::exists(wine))
      return;
    work = fs::temp_directory_path() / ("zelk-wine-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "bin");
    // The default browser of wine ends in xdg-open; ours only records.
    std::ofstream(work / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(work / "bin" / "xdg-open", fs::perms::owner_all);
    // The prefix lies outside work and is kept between runs. Once system.reg exists the slow
    // wineboot is left out, and just the registry value for the null graphics driver is written
    // again.
    if (!fs::exists(prefix / "system.reg") && runWine({"wineboot", "-i"}, 120s) != 0) return;
    if (runWine({"reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"}, 60s) != 0)
      return;
    // With -p the wine server stays after its last client has ended, so the next wine process need
    // not start a new one. TearDownTestSuite therefore has to end it with -k.
    Child server("/usr/lib/wine/wineserver", {"-p"}, baseEnv(), work / "wine.txt");
    server.exitStatus(10s);
    ready = true;
  }
  static void TearDownTestSuite() {
    // An empty path means the setup returned before it created anything, so there is no server to
    // end and no folder to remove.
    if (work.empty()) return;
    Child kill("/usr/lib/wine/wineserver", {"-k"}, baseEnv(), work / "wine.txt");
    kill.exitStatus(10s);
    fs::remove_all(work);
  }

  void SetUp() override {
    if (!fs::exists(exe)) GTEST_SKIP() << exe << " is missing: build it first (make win)";
    if (!fs::exists(wine)) GTEST_SKIP() << "skipped: wine64 is not installed (tools/setup installs it)";
    // Reached when both RadaZav.exe and wine are there, so a prefix that is not ready counts as a
    // failure and not as a reason to skip.
    ASSERT_TRUE(ready) << "the wine prefix could not be set up: " << testhttp::readFile((work / "wine.txt").string());
    fs::remove_all(work / "browser");
    fs::create_directories(work / "browser");
    fs::remove(work / "stop");
    // Wine sets ProgramFiles and LocalAppData itself, so the fake goes into the prefix's own.
    edgeDir = prefix / "drive_c" / "Program Files" / "Microsoft" / "Edge" / "Application";
    fs::create_directories(edgeDir);
    // Copied again before each test, because one of them replaces msedge.exe with a text file and
    // the prefix outlives the test.
    fs::copy_file(winDir / "fakebrowser.exe", edgeDir / "msedge.exe", fs::copy_options::overwrite_existing);
    // The user's folder name is up to wine, so it is found by looking for the one with
    // AppData/Local. The data folder below it is then removed, so each test begins without a log
    // or a profile.
    for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users"))
      if (fs::exists(user.path() / "AppData" / "Local")) dataDir = user.path() / "AppData" / "Local" / "RadaZav";
    ASSERT_FALSE(dataDir.empty()) << "no LocalAppData in the wine prefix";
    fs::remove_all(dataDir);
    port = testhttp::freePort();
  }

  static std::string winPath(const fs::path& p) {
    // Wine shows the root of the Linux file system as drive Z:, so /tmp/a becomes Z:\tmp\a. The
    // path has to be absolute for this to name the same file.
    std::string s = "Z:" + p.string();
    for (auto& c : s)
      if (c == '/') c = '\\';
    return s;
  }

  // The default of 120000 ms is for tests that end the window themselves through the stop file.
  // "0" makes the browser end at once, which leaves the host behind its running box, and such a
  // test has to call pressBox to let it stop.
  std::map<std::string, std::string> hostEnv(const std::string& browserMs = "120000") const {
    auto vars = baseEnv();
    vars["RADAZAV_PORT"] = std::to_string(port);
    vars["FAKE_BROWSER_DIR"] = winPath(work / "browser");
    vars["FAKE_BROWSER_MS"] = browserMs;
    vars["FAKE_BROWSER_STOP"] = winPath(work / "stop");
    return vars;
  }
  std::unique_ptr<Child> startHost(const std::map<std::string, std::string>& vars) {
    return std::make_unique<Child>(wine, std::vector<std::string>{exe.string()}, vars, work / "radazav.txt");
  }

  // Waits for the host's message box, presses OK and gives back "<title>\n---\n<text>".
  std::string pressBox() {
    // Output is appended to box.txt, so the text of an earlier box has to go first. One final
    // newline is cut off below, so that callers can compare the text exactly.
    fs::remove(work / "box.txt");
    Child reader(wine, {(winDir / "box_reader.exe").string(), "60"}, baseEnv(), work / "box.txt");
    EXPECT_EQ(reader.exitStatus(90s), 0) << "no message box appeared";
    std::string text = testhttp::readFile((work / "box.txt").string());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  fs::path logFile() const { return dataDir / "log.txt"; }

  fs::path edgeDir, dataDir;
  int port = 0;
};

// Serves the page, answers the probe, logs, and ends with its browser (a Windows build of
// the same fake).
TEST_F(Wine, SmokeTest) {
  auto host = startHost(hostEnv());

  const std::string h = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(eventually([&] { return answersProbe(port); }, 60s))
      << testhttp::readFile((work / "radazav.txt").string());
  Response page = testhttp::exchange(port, testhttp::request("GET", "/", h));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_TRUE(page.body == kPage) << page.body.size() << " bytes, want " << kPage.size();
  EXPECT_TRUE(testhttp::exchange(port, testhttp::request("GET", "/icon.png", h)).body == kIcon);
  EXPECT_EQ(testhttp::exchange(port, testhttp::request("GET", "/x", "localhost:1")).status, 403);
  // Hostile input gets its answer and costs nothing more.
  EXPECT_EQ(testhttp::exchange(port, "OPTIONS / HTTP/1.1\r\nHost: " + h + "\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n").status, 431);
  EXPECT_TRUE(answersProbe(port));

  EXPECT_TRUE(eventually([&] { return fs::exists(work / "browser" / "page.html"); }, 30s));
  auto browserSeen = Clock::now();
  auto args = lines(testhttp::readFile((work / "browser" / "args.txt").string()));
  // Exactly ten: --no-sandbox, which tenArgs adds for root on Linux, must not appear here even
  // when the tests run as root.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_TRUE(std::regex_match(args[0], std::regex("--app=http://127\\.0\\.0\\.1:" + std::to_string(port) + "/#run=[0-9a-f]{64}")))
      << args[0];
  EXPECT_TRUE(std::regex_match(args[1], std::regex(R"(--user-data-dir=C:\\users\\[^\\]+\\AppData\\Local\\RadaZav\\profile)")))
      << args[1];
  EXPECT_TRUE(testhttp::readFile((work / "browser" / "page.html").string()) == kPage);

  // A second start knows the running copy by its keyed answer and opens a window on its
  // address and token, then ends.
  fs::create_directories(work / "browser2");
  auto again = hostEnv("0");
  again["FAKE_BROWSER_DIR"] = winPath(work / "browser2");
  Child second(wine, {exe.string()}, again, work / "radazav2.txt");
  EXPECT_EQ(second.exitStatus(60s), 0) << testhttp::readFile((work / "radazav2.txt").string());
  EXPECT_TRUE(eventually([&] { return fs::exists(work / "browser2" / "args.txt"); }, 30s));
  // All ten arguments are compared, so the second window shares not only address and token but
  // also the profile folder.
  EXPECT_EQ(lines(testhttp::readFile((work / "browser2" / "args.txt").string())), args);

  // A window closed sooner would be taken for a hand-over and keep the host behind a box.
  std::this_thread::sleep_until(browserSeen + kShortLife + 1s);
  std::ofstream(work / "stop") << "";
  // Nobody calls pressBox in this test, so ending within the limit also shows that no box held the
  // host back.
  EXPECT_EQ(host->exitStatus(30s), 0) << "RadaZav.exe ends with its browser";
  auto messages = logMessages(logFile());
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "Zelk Bot 1.17.1 started on port " + std::to_string(port));
  EXPECT_EQ(messages[1], "opened the window with msedge.exe");
  EXPECT_EQ(messages[2], "already running on port " + std::to_string(port) + ", opening another window");
  EXPECT_EQ(messages[3], "opened the window with msedge.exe");
  EXPECT_TRUE(std::regex_match(messages[4], std::regex(R"(the window closed after \d+s \(<nil>\))"))) << messages[4];
  EXPECT_EQ(messages[5], "stopped");
}

// Every start-failure box with its exact text, and the exit status once OK is pressed.
TEST_F(Wine, StartFailureBoxes) {
  const std::string p = std::to_string(port);
  const std::string inUse = "Only one usage of each socket address (protocol/network address/port) is normally permitted";
  {
    // Each case has a block of its own, so its host and any server on the port are gone before the
    // next case begins.
    auto vars = hostEnv();
    vars["RADAZAV_PORT"] = "abc";
    auto host = startHost(vars);
    EXPECT_EQ(pressBox(), "Zelk Bot\n---\nZelk Bot could not start.\n\nRADAZAV_PORT \"abc\" is not a port number");
    EXPECT_EQ(host->exitStatus(30s), 1);
  }
  {
    PortTry held = tryPort(port);
    ASSERT_TRUE(held.listener);
    Server other(std::move(held.listener), [](Request&) { return reply(404, kTextType, "no"); });
    other.start({});
    auto host = startHost(hostEnv());
    // Here the system's reason is compared too, which the Linux test for a held port leaves open:
    // under wine the text is the Windows one and can be written out in full.
    EXPECT_EQ(pressBox(), "Zelk Bot\n---\nZelk Bot could not start.\n\nlisten on 127.0.0.1:" + p + ": " + inUse);
    EXPECT_EQ(host->exitStatus(30s), 1);
  }
}

TEST_F(Wine, AllTenPortsHeldIsAStartFailure) {
  const std::string inUse = "Only one usage of each socket address (protocol/network address/port) is normally permitted";
  {
    // All ten ports held by a program that is not a copy.
    std::vector<std::unique_ptr<Server>> others;
    // Each listener moves into a server that lives in others until the block ends, so all ten
    // ports stay held while the host goes through them. If one port is taken by something else the
    // test skips, and leaving it releases those already held.
    for (int q = kFirstPort; q <= kLastPort; ++q) {
      PortTry held = tryPort(q);
      if (!held.listener) GTEST_SKIP() << q << " is in use on this machine";
      others.push_back(std::make_unique<Server>(std::move(held.listener), [](Request&) { return reply(404, kTextType, "no"); }));
      others.back()->start({});
    }
    auto vars = hostEnv();
    vars.erase("RADAZAV_PORT");
    auto host = startHost(vars);
    // The reason given belongs to the last port of the range, 47840, after the other nine have
    // failed as well.
    EXPECT_EQ(pressBox(), "Zelk Bot\n---\nZelk Bot could not start.\n\nno free port from 47831 to 47840: listen on 127.0.0.1:47840: " + inUse);
    EXPECT_EQ(host->exitStatus(30s), 1);
  }
}

TEST_F(Wine, AWindowThatCannotBeOpenedIsReportedAndTheHostStops) {
  // Not a program: Windows refuses to start it.
  std::ofstream(edgeDir / "msedge.exe", std::ios::trunc) << "not a program";
  auto host = startHost(hostEnv());
  std::string box = pressBox();
  EXPECT_EQ(box.rfind("Zelk Bot\n---\nZelk Bot could not open its window.\n\nstart C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe: ", 0), 0u)
      << box;
  // The reason after the path depends on the system and is not compared, but it has to be a real
  // text for the Windows error code and not a fallback.
  EXPECT_EQ(box.find("Unknown error"), std::string::npos) << box;
  EXPECT_EQ(host->exitStatus(30s), 0) << "this copy's own window: an orderly stop";
  auto messages = logMessages(logFile());
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back(), "stopped");
}

TEST_F(Wine, ADataFolderThatCannotBeMadeLeavesTheHostServingWithoutALog) {
  // A file where the folder would go.
  std::ofstream(dataDir) << "in the way";
  // A browser that ends at once: the running box keeps the host until OK.
  auto host = startHost(hostEnv("0"));
  EXPECT_TRUE(eventually([&] { return answersProbe(port); }, 60s))
      << testhttp::readFile((work / "radazav.txt").string());
  EXPECT_NE(pressBox().find("Zelk Bot is running."), std::string::npos);
  EXPECT_EQ(host->exitStatus(30s), 0);
  EXPECT_TRUE(fs::is_regular_file(dataDir));
  EXPECT_EQ(testhttp::readFile(dataDir.string()), "in the way");
  fs::remove(dataDir);
}

TEST_F(Wine, TheLogBeginsAgainPastItsLimit) {
  fs::create_directories(dataDir);
  // One byte past the limit, the smallest size that must start the log afresh. If any of the x
  // characters were kept, their line would carry no time stamp and logMessages would fail the
  // test.
  std::ofstream(logFile(), std::ios::binary) << std::string(kLogLimit + 1, 'x');
  auto host = startHost(hostEnv("0"));
  EXPECT_TRUE(eventually([&] { return answersProbe(port); }, 60s));
  EXPECT_NE(pressBox().find("Zelk Bot is running."), std::string::npos);
  EXPECT_EQ(host->exitStatus(30s), 0);
  auto messages = logMessages(logFile());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "Zelk Bot 1.17.1 started on port " + std::to_string(port));
}

TEST_F(Wine, TheExecutableCarriesItsManifest) {
  // The manifest is stored as plain text inside the executable, so a search through the raw bytes
  // finds its parts without running the program.
  std::string bytes = testhttp::readFile(exe.string());
  for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\"", "PerMonitorV2", "Microsoft.Windows.Common-Controls",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(bytes.find(part), std::string::npos) << part;
}

// The same raw requests to both hosts, relaying to the same fake exchange: the same answers
// byte for byte, and the same requests passed on.
TEST_F(Wine, RelayAnswersMatchTheLinuxHostByteForByte) {
  zelk::testing::fakeExchange fake;
  int linuxPort = testhttp::freePort();
  fs::create_directories(work / "linux");
  std::map<std::string, std::string> linuxVars = {{"PATH", (work / "bin").string()},
                                                  {"HOME", work.string()},
                                                  {"LocalAppData", (work / "linux").string()},
                                                  {"RADAZAV_PORT", std::to_string(linuxPort)},
                                                  {"RADAZAV_UPSTREAM", fake.url()}};
  // No browser: the default browser's box keeps it serving until Enter.
  Child linuxHost(RADAZAV_EXE, {}, linuxVars, work / "linux.txt");
  auto vars = hostEnv("0");
  vars["RADAZAV_UPSTREAM"] = fake.url();
  auto host = startHost(vars);
  ASSERT_TRUE(eventually([&] { return answersProbe(linuxPort); }, 30s)) << testhttp::readFile((work / "linux.txt").string());
  ASSERT_TRUE(eventually([&] { return answersProbe(port); }, 60s)) << testhttp::readFile((work / "radazav.txt").string());

  const std::string order =
      R"({"category":"spot","symbol":"BTCUSDC","side":"Buy","orderType":"Market","qty":"25.5","marketUnit":"quoteCoin","orderLinkId":"zb1a2b3c"})";
  const std::vector<std::string> signs = {"X-Bapi-Api-Key: k1", "X-Bapi-Timestamp: 1735000000000",
                                          "X-Bapi-Recv-Window: 5000", "X-Bapi-Sign: abc123"};
  // Takes the list by value and puts the content type first in that copy, so signs itself stays
  // unchanged for the requests that use it alone.
  auto withJson = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), "Content-Type: application/json");
    return extra;
  };
  // Each request as sent to a host on port p.
  std::vector<std::function<std::string(const std::string& h)>> requests = {
      [&](const std::string& h) { return testhttp::request("GET", "/bybit/v5/market/tickers?category=spot&symbol=BTCUSDC", h); },
      [&](const std::string& h) { return testhttp::request("GET", "/bybit/v5/market/kline?category=spot&x=%2F~'()[]", h, signs); },
      [&](const std::string& h) { return testhttp::request("GET", "/bybit/v5/market/tickers?x=caf\xC3\xA9", h); },
      [&](const std::string& h) { return testhttp::request("POST", "/bybit/v5/order/create", h, withJson(signs), order); },
      [&](const std::string& h) {
        return testhttp::request("POST", "/bybit/v5/order/create", h, withJson(signs), R"({"category":"spot"})");
      },
      [&](const std::string& h) { return testhttp::request("POST", "/bybit/v5/order/create", h, withJson({}), order); },
      [&](const std::string& h) { return testhttp::request("POST", "/bybit/v5/market/tickers", h); },
      [&](const std::string& h) { return testhttp::request("GET", "/bybit/v5/asset/withdraw/query-record", h); },
  };
  std::vector<int> statuses;
  for (const auto& make : requests) {
    // Each request is built separately for each host, because its Host header must name that
    // host's port. The Linux host is asked first, and the comparison of the recorded requests
    // further down relies on this order.
    Response onLinux = testhttp::exchange(linuxPort, make("127.0.0.1:" + std::to_string(linuxPort)));
    Response onWindows = testhttp::exchange(port, make("127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(onWindows.raw, onLinux.raw) << make("h");
    statuses.push_back(onLinux.status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 502, 200, 400, 400, 405, 404}));

  // Passed on alike: each request from the Linux host, then the same from RadaZav.exe.
  auto seen = fake.requests();
  // Eight requests went to each host, and six records mean that three of them were passed on.
  // Entries 0 and 1 are the first of these from Linux and from wine, 2 and 3 the second, 4 and 5
  // the third.
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto &a = seen[2 * i], &b = seen[2 * i + 1];
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.body, b.body);
    auto named = [](const zelk::testing::recorded& r) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& [name, value] : r.headers)
        if (name != "Host" && name != "Connection" && name != "Content-Length") out.emplace_back(name, value);
      return out;
    };
    EXPECT_EQ(named(a), named(b)) << a.target;
  }

  linuxHost.pressEnter();
  EXPECT_EQ(linuxHost.exitStatus(10s), 0);
  EXPECT_NE(pressBox().find("Zelk Bot is running."), std::string::npos);
  EXPECT_EQ(host->exitStatus(30s), 0);
}

// Connections the host closed first linger on its port in TIME_WAIT; a start right after a stop
// still gets that port.
TEST_F(Wine, ARestartRightAfterAStopFindsItsPort) {
  // Both rounds use the same port, and the log is not cleared in between. That is why the count at
  // the end has to be two: a second host that failed to get the port would log no start line.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto host = startHost(hostEnv("0"));
    ASSERT_TRUE(eventually([&] { return answersProbe(port); }, 60s))
        << testhttp::readFile((work / "radazav.txt").string());
    // Answers with Connection: close, so the host's side closes first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testhttp::exchange(port, testhttp::request("GET", "/__radazav", "127.0.0.1:" + std::to_string(port))).body, "radazav");
    EXPECT_NE(pressBox().find("Zelk Bot is running."), std::string::npos);
    EXPECT_EQ(host->exitStatus(30s), 0);
  }
  auto messages = logMessages(logFile());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Zelk Bot 1.17.1 started on port " + std::to_string(port)), 2);
}

// A data folder whose path is not ASCII: the log and the profile land in it, named right.
TEST_F(Wine, AUnicodeDataFolder) {
  // \xCE\xA9 is the letter omega in UTF-8. A hex escape takes in every hex digit that follows, so
  // the text after it has to begin with another letter, as the m does here.
  const std::string local = "C:\\users\\Zelk \xCE\xA9mega";
  // dataDir ends in <user>/AppData/Local/RadaZav, so three steps up lead to the user's folder,
  // whose name completes the path to put back afterwards.
  const std::string original = "C:\\users\\" + dataDir.parent_path().parent_path().parent_path().filename().string() +
                               "\\AppData\\Local";
  auto setLocal = [&](const std::string& value) {
    return runWine({"reg", "add", "HKCU\\Volatile Environment", "/v", "LOCALAPPDATA", "/d", value, "/f"}, 60s);
  };
  ASSERT_EQ(setLocal(local), 0);
  // Puts the registry value back when the test is left in any way, including by a failed ASSERT.
  // The prefix is kept between runs, so a changed value would otherwise stay for later tests. The
  // host is declared after this object and is therefore gone before it runs.
  struct Restore {
    std::function<void()> run;
    ~Restore() { run(); }
  } restore{[&] { setLocal(original); }};
  const fs::path folder = prefix / "drive_c" / "users" / "Zelk \xCE\xA9mega" / "RadaZav";
  fs::remove_all(folder.parent_path());

  auto host = startHost(hostEnv("0"));
  EXPECT_TRUE(eventually([&] { return answersProbe(port); }, 60s))
      << testhttp::readFile((work / "radazav.txt").string());
  EXPECT_NE(pressBox().find("Zelk Bot is running."), std::string::npos);
  EXPECT_EQ(host->exitStatus(30s), 0);
  auto messages = logMessages(folder / "log.txt");
  ASSERT_FALSE(messages.empty()) << "no log in " << folder;
  EXPECT_EQ(messages[0], "Zelk Bot 1.17.1 started on port " + std::to_string(port));
  EXPECT_EQ(messages.back(), "stopped");
  fs::remove_all(folder.parent_path());
}

// The lease's switches reach Windows from one thread, as wine's trace of the call shows:
// on and off as asked, and off again by itself when a lease runs out.
TEST_F(Wine, TheLeaseSetsAndClearsTheExecutionState) {
  // A browser that ends at once: the running box keeps the host until OK.
  auto vars = hostEnv("0");
  // Replaces the -all of baseEnv, so that wine writes its warnings from ntdll, among them the
  // calls counted below, into radazav.txt.
  vars["WINEDEBUG"] = "warn+ntdll";
  vars["RADAZAV_AWAKE_LEASE_MS"] = "300";
  auto host = startHost(vars);
  ASSERT_TRUE(eventually([&] { return answersProbe(port); }, 60s))
      << testhttp::readFile((work / "radazav.txt").string());
  const std::string h = "127.0.0.1:" + std::to_string(port);
  auto ask = [&](const char* body) {
    return testhttp::exchange(port, testhttp::request("POST", "/__awake", h, {"Content-Type: application/json"}, body)).body;
  };
  // thread, flags of each call so far
  auto calls = [&] {
    // Reads the whole output again each time and collects the calls in the order they were made:
    // the first group is the thread's number, the second the flags.
    std::vector<std::pair<std::string, std::string>> out;
    std::regex call(R"(([0-9a-f]+):warn:ntdll:NtSetThreadExecutionState \((0x[0-9a-f]+),)");
    std::string text = testhttp::readFile((work / "radazav.txt").string());
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
      out.emplace_back((*it)[1], (*it)[2]);
    return out;
  };
  EXPECT_EQ(ask(R"({"on":true})"), R"({"supported":true,"awake":true})");
  // Waits until the switch has shown up in the trace before asking for the next one, because the
  // HTTP answer may come before the call does. The count goes up by one for each change.
  ASSERT_TRUE(eventually([&] { return calls().size() == 1; }));
  EXPECT_EQ(ask(R"({"on":false})"), R"({"supported":true,"awake":false})");
  ASSERT_TRUE(eventually([&] { return calls().size() == 2; }));
  EXPECT_EQ(ask(R"({"on":true})"), R"({"supported":true,"awake":true})");
  // Not renewed: the lease lapses after 300 ms.
  ASSERT_TRUE(eventually([&] { return calls().size() == 4; })) << testhttp::readFile((work / "radazav.txt").string());
  auto seen = calls();
  std::vector<std::string> flags;
  for (const auto& [thread, f] : seen) {
    flags.push_back(f);
    EXPECT_EQ(thread, seen[0].first) << "one thread holds the state";
  }
  // The order is on as asked, off as asked, on again, and off by the lapse of the lease. The
  // values with the last bit set belong to on, those without it to off.
  EXPECT_EQ(flags, (std::vector<std::string>{"0x80000001", "0x80000000", "0x80000001", "0x80000000"}));

  EXPECT_NE(pressBox().find("Zelk Bot is running."), std::string::npos);
  EXPECT_EQ(host->exitStatus(30s), 0);
}
