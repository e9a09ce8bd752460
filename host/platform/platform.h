#pragma once
// The one seam between the host and the operating system: folders, files, environment,
// message box, processes and the default browser. win32.cpp and posix.cpp implement it;
// nothing else includes system headers.

#include <cstdint>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace platform {

namespace fs = std::filesystem;

/// Once, first thing in main and before any thread starts. On POSIX it routes the stop
/// signals (SIGINT, SIGTERM) to the waits below instead of ending the process.
void init();

/// An environment variable as UTF-8; nullopt when unset or empty.
std::optional<std::string> env(const char* name);

fs::path pathFromUtf8(std::string_view text);
std::string utf8(const fs::path& path);

/// The system's temporary folder.
fs::path tempDir();

/// Where the data folder goes when LocalAppData is unset: the temporary folder on Windows
/// (a per-user folder there). On POSIX the temporary folder is shared by all users and
/// emptied at boot, so the user's data folder ($XDG_DATA_HOME, or ~/.local/share) is used,
/// and the temporary folder only when neither is known.
fs::path dataParent();

/// Creates the folder and its missing parents, owner-only where the file system has
/// permission bits. Failures are ignored.
void makeDirs(const fs::path& dir);

/// Appends data with one write, creating the file owner read/write only (0600).
/// false when the file can't be opened.
bool appendFile(const fs::path& file, std::string_view data);

std::tm localTime(std::time_t t);

/// A modal box with the caption "Zelk Bot", an OK button and the information icon; blocks
/// until OK. On POSIX the text goes to the terminal and the call waits for Enter or a stop
/// signal; with no terminal to answer on, a box that only reports returns at once, while one
/// that keepsRunning the host waits for the stop signal. A text holding a NUL shows nothing
/// and returns at once.
void showMessage(std::string_view text, bool keepsRunning = false);

/// The system's own sentence for an error code, as UTF-8.
std::string errorText(const std::error_code& code);

/// Sets the options a listening socket needs before bind (exclusive use of the port).
void prepareListenSocket(std::uintptr_t socket);

/// A copy of bytes that live as long as the program, kept where the system sends it to a
/// socket without passing it through the program again (a sealed memory file on Linux);
/// -1 where it can't.
int sendableCopy(std::string_view bytes);
/// Sends head and then size bytes of a sendableCopy on a non-blocking socket, going on from
/// offset (counted over both): the number of bytes sent, 0 when the socket takes none now,
/// -1 when the connection failed.
std::int64_t sendCopy(std::uintptr_t socket, std::string_view head, int copy, std::size_t size,
                      std::uint64_t offset);

struct Process {
  std::intptr_t id = 0;  // a process handle on Windows, a pid on POSIX
};

/// Starts exe with args (not through a shell).
Result<Process> startProcess(const fs::path& exe, const std::vector<std::string>& args);

/// Waits until the process ends. No error for exit status 0, else "exit status N"
/// (or "signal: <name>" on POSIX).
Error waitProcess(Process& process);

/// Lets go of a process that is not waited for.
void releaseProcess(Process& process);

/// Opens address with the system's default browser, without waiting.
Error openDefaultBrowser(std::string_view address);

/// Arguments the browser needs for this user on top of the usual ones: Chromium refuses to
/// start as root without --no-sandbox (empty on Windows and for every other user).
std::vector<std::string> browserArgsForUser();

/// Browsers besides the install folders: programs on PATH, best first. Empty on Windows.
std::vector<fs::path> browsersOnPath();

/// Fills out with bytes from the system's cryptographic random source; false on failure.
bool randomBytes(void* out, std::size_t size);

/// Replaces file with data, owner read/write only (0600): written to a temporary file beside
/// it, flushed to disk and renamed over it, so a crash mid-write leaves the old copy whole.
Error replaceFile(const fs::path& file, std::string_view data);

/// The whole file when it is at most limit bytes; nullopt when missing, unreadable or larger.
std::optional<std::string> readFile(const fs::path& file, std::size_t limit);

/// Holds an exclusive lock on file (created 0600 when missing) until the result is let go,
/// waiting while another process holds it; the system lets go when a process dies. Null when
/// the file can't be opened or locked.
std::shared_ptr<void> lockFile(const fs::path& file);

/// Where the page's credentials are kept at rest, by name. Values are any bytes.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Error put(std::string_view name, std::string_view value) = 0;
  /// nullopt value when nothing is kept under the name.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  virtual Error remove(std::string_view name) = 0;
  /// For the log: which store this is.
  virtual std::string kind() const = 0;
};

/// The best store this system offers: DPAPI on Windows; on POSIX the desktop's Secret Service
/// when one answers, else a file in dir sealed under a key in another file.
std::unique_ptr<CredentialStore> openCredentialStore(const fs::path& dir);

}  // namespace platform
