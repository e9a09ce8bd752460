// The platform seam on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"

// Stop signals and child processes meet here. A detached thread takes SIGINT and SIGTERM, records
// the stop, and ends whichever blocking call is in progress: the message box through a pipe, the
// browser wait by passing SIGTERM to the child. Children are started through one spawn helper, and
// their pids are then collected by either waitProcess or releaseProcess. The signal part depends
// on init running before other threads exist, because a thread gets its signal mask from its
// creator.
extern char** environ;

namespace platform {

namespace {

// A stop signal sets the flag, wakes a waiting message box through the pipe, and asks a
// waited-for browser to close, so the host goes through its orderly stop.
std::atomic<bool> stopRequested{false};
// Zero means no child is being waited for. The signal thread tests for a positive pid because kill
// with pid 0 would signal the host's whole process group.
std::atomic<pid_t> waitedChild{0};
// The byte written on a stop is never read back, so the read end stays readable and a later poll
// returns at once too.
int stopPipe[2] = {-1, -1};

void signalLoop(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    stopRequested = true;
    char b = 1;
    (void)!write(stopPipe[1], &b, 1);
    if (pid_t child = waitedChild.load(); child > 0) kill(child, SIGTERM);
  }
}

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

void init() {
  signal(SIGPIPE, SIG_IGN);
  // Each connection holds a few descriptors; the usual soft limit of 1,024 would run out long
  // before the connection cap.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (pipe(stopPipe) != 0) return;
  fcntl(stopPipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(stopPipe[1], F_SETFD, FD_CLOEXEC);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads started later inherit the mask, so only the signal thread sees these.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(signalLoop, set).detach();
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

fs::path pathFromUtf8(std::string_view text) { return fs::path(std::string(text)); }
std::string utf8(const fs::path& path) { return path.string(); }

fs::path tempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

fs::path dataParent() {
  // A relative XDG_DATA_HOME is ignored, and HOME is tried next. Indexing the first character is
  // valid because env never yields an empty string.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && (*xdg)[0] == '/') return fs::path(*xdg);
  if (auto home = env("HOME"); home && (*home)[0] == '/') return fs::path(*home) / ".local" / "share";
  return tempDir();
}

// Walks down from the root, so for /home/u/data it tries /home, /home/u and then the full path.
// Folders that already exist keep their mode; the first error other than EEXIST ends the walk.
void makeDirs(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (at == at.root_path()) continue;
    if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

bool appendFile(const fs::path& file, std::string_view data) {
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  (void)!write(fd, data.data(), data.size());
  close(fd);
  return true;
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  // Fills the caller's own struct, whereas localtime shares one static buffer between threads.
  localtime_r(&t, &tm);
  return tm;
}

std::string errorText(const std::error_code& code) { return code.message(); }

void showMessage(std::string_view text, bool keepsRunning) {
  if (text.find('\0') != std::string_view::npos) return;
  std::fprintf(stderr, "\n%.*s\n(press Enter for OK)\n", static_cast<int>(text.size()),
               text.data());
  std::fflush(stderr);
  bool stdinOpen = true;
  while (!stopRequested) {
    pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int n = poll(fds, stdinOpen ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (stdinOpen && fds[1].revents) {
      char c;
      ssize_t got = read(STDIN_FILENO, &c, 1);
      if (got == 1 && c == '\n') return;
      // No terminal to press Enter in (started from a launcher): a report has been printed
      // and is done; a box that keeps the host running waits for a stop signal.
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        if (!keepsRunning) return;
        stdinOpen = false;
      }
    }
  }
}

void prepareListenSocket(std::uintptr_t socket) {
  int one = 1;
  // Lets a restart bind while old connections linger in TIME_WAIT; Linux still refuses a
  // second listener on the port.
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

int sendableCopy(std::string_view bytes) {
  int fd = memfd_create("zelk-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0 && errno != EINTR) {
      close(fd);
      return -1;
    }
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Sealed: what is sent can never differ from the bytes given.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::int64_t sendCopy(std::uintptr_t socket, std::string_view head, int copy, std::size_t size,
                      std::uint64_t offset) {
  int fd = static_cast<int>(socket);
  for (;;) {
    ssize_t n;
    if (offset < head.size()) {
      // Held back until the body follows, so both leave in full packets.
      n = send(fd, head.data() + offset, head.size() - offset, MSG_MORE | MSG_NOSIGNAL);
    } else {
      off_t at = static_cast<off_t>(offset - head.size());
      n = sendfile(fd, copy, &at, size - static_cast<std::size_t>(at));
    }
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

namespace {

Result<Process> spawn(const char* file, bool searchPath, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.emplace_back(file);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which must stay unchanged until the spawn call
  // returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked mask and an ignored SIGPIPE both survive exec. Without this reset the browser would
  // start with SIGTERM blocked, and the kill that passes on a stop would not end it.
  sigset_t none, stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &stops);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The browser outlives requests and may outlive the host: an inherited socket would keep the
  // listening port bound and page connections open for as long as it runs.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  pid_t pid = 0;
  int rc = searchPath ? posix_spawnp(&pid, file, &files, &attr, argv.data(), environ)
                      : posix_spawn(&pid, file, &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // The posix_spawn calls return their error code directly, so rc is used here and not errno.
  if (rc != 0) return {{}, Error::os(std::string("start ") + file, {rc, std::generic_category()})};
  return {Process{pid}, {}};
}

}  // namespace

std::vector<std::string> browserArgsForUser() {
  if (geteuid() == 0) return {"--no-sandbox"};
  return {};
}

Result<Process> startProcess(const fs::path& exe, const std::vector<std::string>& args) {
  return spawn(exe.c_str(), false, args);
}

Error waitProcess(Process& process) {
  auto pid = static_cast<pid_t>(process.id);
  waitedChild = pid;
  // The pid is stored before the flag is read, while the signal thread sets the flag before it
  // reads the pid. Whichever runs first, at least one side sees the other and the child gets its
  // SIGTERM.
  if (stopRequested) kill(pid, SIGTERM);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  waitedChild = 0;
  // With the id cleared, a later releaseProcess on the same object does nothing.
  process.id = 0;
  if (r < 0) return Error::os("wait", lastError());
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    // Turns a name such as "Terminated" into "signal: terminated".
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(name[0]));
    return Error("signal: " + name);
  }
  return Error("exit status " + std::to_string(status));
}

void releaseProcess(Process& process) {
  // Reap it in the background so it leaves no zombie behind.
  auto pid = static_cast<pid_t>(process.id);
  process.id = 0;
  if (pid > 0)
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
}

Error openDefaultBrowser(std::string_view address) {
  // Only a failure to start xdg-open is reported; its exit status is dropped by the background
  // reaper.
  auto started = spawn("xdg-open", true, {std::string(address)});
  if (started.error) return started.error;
  releaseProcess(started.value);
  return {};
}

std::vector<fs::path> browsersOnPath() {
  static const char* const names[] = {"microsoft-edge", "microsoft-edge-stable", "google-chrome",
                                      "google-chrome-stable", "chromium", "chromium-browser"};
  std::vector<fs::path> found;
  auto path = env("PATH");
  if (!path) return found;
  // Names form the outer loop, so preference among browsers outranks the order of PATH. Each name
  // adds at most its first match.
  for (const char* name : names) {
    std::string_view rest = *path;
    while (true) {
      auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // A relative entry would start whatever lies in the current folder.
      if (!dir.empty() && dir[0] == '/') {
        fs::path candidate = fs::path(std::string(dir)) / name;
        std::error_code ec;
        // The file type is tested as well because a directory can also pass the X_OK check.
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
          found.push_back(candidate);
          break;
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return found;
}

}  // namespace platform
