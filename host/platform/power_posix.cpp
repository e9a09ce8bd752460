// The sleep switch on Linux: a systemd-inhibit child holding an idle and sleep inhibitor
// for as long as it runs. Its command waits on a pipe from this process, so the inhibitor
// ends when the host lets go or dies.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../lease.h"

extern char** environ;

namespace zelk {

const char* const powerRefusedText = "the system did not change the sleep setting";

namespace {

// Touched only from the power worker's thread.
pid_t holder = -1;
int holderInput = -1;

// How long the inhibitor may take to be granted.
constexpr int grantMs = 3000;

void endHolder() {
  if (holderInput >= 0) close(holderInput);
  if (holder > 0) {
    kill(holder, SIGTERM);
    int status = 0;
    while (waitpid(holder, &status, 0) < 0 && errno == EINTR) {
    }
  }
  holder = -1;
  holderInput = -1;
}

bool holderAlive() {
  if (holder <= 0) return false;
  int status = 0;
  if (waitpid(holder, &status, WNOHANG) == 0) return true;
  // It ended by itself; forget it without waiting again.
  holder = -1;
  if (holderInput >= 0) close(holderInput);
  holderInput = -1;
  return false;
}

bool startHolder() {
  int input[2], ready[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, input[0], 0);
  posix_spawn_file_actions_adddup2(&files, ready[1], 1);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  // The inhibitor outlives requests: an inherited socket would keep the page's connection
  // and the listening port open for as long as it runs.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  // The command runs only once the inhibitor is granted: it reports that, then waits for
  // this process to close its input.
  const char* argv[] = {"systemd-inhibit", "--what=idle:sleep", "--who=Zelk Bot",
                        "--why=The trading bot is running", "--mode=block",
                        "sh", "-c", "echo on; exec cat >/dev/null", nullptr};
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&files);
  close(input[0]);
  close(ready[1]);
  if (spawned != 0) {
    close(input[1]);
    close(ready[0]);
    return false;
  }
  holder = pid;
  holderInput = input[1];

  pollfd wait{ready[0], POLLIN, 0};
  char byte = 0;
  bool granted = false;
  int polled;
  while ((polled = poll(&wait, 1, grantMs)) < 0 && errno == EINTR) {
  }
  if (polled > 0) granted = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!granted) endHolder();
  return granted;
}

}  // namespace

bool keepSystemAwake(bool on) {
  if (!on) {
    endHolder();
    return true;
  }
  if (holderAlive()) return true;
  return startHolder();
}

}  // namespace zelk
