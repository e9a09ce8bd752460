// The platform seam on Windows.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

namespace {

// Converts in two calls: the first gets no output buffer and only returns the number of UTF-16
// units, the second fills a string of that size. The length is passed explicitly, so no terminator
// is counted and a NUL inside the text is carried over.
std::wstring wide(std::string_view text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text never reaches it.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The reverse of wide, with the same two calls. One unit can need several bytes: "é" is one unit
// and gives n = 2. For CP_UTF8 the last two arguments must be null, or the call fails.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// GetLastError is kept per thread and a later Win32 call may overwrite it. The system category is
// what makes errorText look the number up in Windows' own messages.
std::error_code lastError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

// Quotes one argument so the C runtime's command-line parser gives it back unchanged.
void appendArg(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument must be quoted as well: without the quotes it would leave only a space and
  // vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are special only in front of a quote, so a run of them is counted and held back
  // until the next character shows how to write it.
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      // The run is doubled and one more backslash escapes the quote itself: one backslash before a
      // quote gives 1 * 2 + 1 = 3.
      line.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      line.append(slashes, L'\\');
      slashes = 0;
    }
    if (c != L'\\') line += c;
  }
  // The closing quote follows, so a trailing run is doubled; otherwise the last backslash would
  // escape that quote and the argument would run on into the next.
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// Puts exe first on the command line, as programs expect, then the arguments. CreateProcessW may
// write into that buffer, hence the mutable line.data(). On success the caller owns the process
// handle and gives it up through waitProcess or releaseProcess.
Result<Process> create(const std::wstring& exe, const std::vector<std::string>& args) {
  std::wstring line;
  appendArg(line, exe);
  for (const auto& a : args) appendArg(line, wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return {{}, Error::os("start " + narrow(exe), lastError())};
  // Closing this handle does not stop the thread; left open it would leak with each start.
  CloseHandle(pi.hThread);
  return {Process{reinterpret_cast<std::intptr_t>(pi.hProcess)}, {}};
}

}  // namespace

void init() {}

// The first call returns the size with the terminator, the second the length without it, so resize
// drops the extra unit: for "80", n is 3 and then 2. An unset variable and an empty one both give
// nullopt.
std::optional<std::string> env(const char* name) {
  std::wstring wname = wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  if (value.empty()) return std::nullopt;
  return narrow(value);
}

fs::path pathFromUtf8(std::string_view text) { return fs::path(wide(text)); }
std::string utf8(const fs::path& path) { return narrow(path.native()); }

fs::path tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // Zero means failure and a larger number is the size that would have been needed; in both cases
  // buf holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buf, n));
}

fs::path dataParent() { return tempDir(); }

void makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
}

bool appendFile(const fs::path& file, std::string_view data) {
  // FILE_APPEND_DATA without general write access puts data at the current end of the file, also
  // when another process appends. The sharing flags let others read, write, rename or delete the
  // file meanwhile.
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(h);
  return true;
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::string errorText(const std::error_code& code) {
  // Windows' own codes, whichever library reported them; the C++ library would only say
  // "Unknown error", and Boost's text is in the ANSI code page.
  std::string_view category = code.category().name();
  if (category != "system") return code.message();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text itself and stores its address through the
  // cast pointer, so it is released with LocalFree. IGNORE_INSERTS leaves placeholders such as %1
  // alone, since no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code.value()), 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text) {
    // Systems without Winsock's message table (wine has none) still get the sentence
    // Windows shows for the two a port can meet.
    if (code.value() == WSAEADDRINUSE)
      return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    if (code.value() == WSAEACCES)
      return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    return "error " + std::to_string(code.value());
  }
  std::string out = narrow(std::wstring_view(text, n));
  LocalFree(text);
  return out;
}

void showMessage(std::string_view text, bool) {
  // MessageBoxW stops at the first NUL, so such text is not shown at all rather than cut short.
  if (text.find('\0') != std::string_view::npos) return;
  std::wstring w = wide(text);
  MessageBoxW(nullptr, w.c_str(), L"Zelk Bot", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// Windows sends such bytes with an ordinary write.
int sendableCopy(std::string_view) { return -1; }
std::int64_t sendCopy(std::uintptr_t, std::string_view, int, std::size_t, std::uint64_t) { return -1; }

// Has to run between opening the socket and binding it, because the option takes effect at bind;
// listenOn keeps that order.
void prepareListenSocket(std::uintptr_t socket) {
  // Without it another program could bind the same port over ours.
  BOOL one = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&one), sizeof one);
}

std::vector<std::string> browserArgsForUser() { return {}; }

Result<Process> startProcess(const fs::path& exe, const std::vector<std::string>& args) {
  return create(exe.native(), args);
}

// Blocks without a time limit and uses the process up: its handle is closed on success and on
// failure. Exit code 0 gives an empty Error, another code becomes the error's text.
Error waitProcess(Process& process) {
  HANDLE h = reinterpret_cast<HANDLE>(process.id);
  // Cleared at once, so a later releaseProcess does not close the same handle twice.
  process.id = 0;
  Error result;
  if (WaitForSingleObject(h, INFINITE) == WAIT_FAILED) {
    result = Error::os("wait", lastError());
  } else {
    DWORD code = 0;
    if (!GetExitCodeProcess(h, &code))
      result = Error::os("wait", lastError());
    else if (code != 0)
      result = Error("exit status " + std::to_string(code));
  }
  CloseHandle(h);
  return result;
}

void releaseProcess(Process& process) {
  if (process.id) CloseHandle(reinterpret_cast<HANDLE>(process.id));
  process.id = 0;
}

// Success means only that rundll32 started; whether a browser opened is not known here.
Error openDefaultBrowser(std::string_view address) {
  // The full path, so a rundll32.exe in the current folder is never picked up.
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Error::os("start rundll32", lastError());
  std::wstring exe = std::wstring(dir, n) + L"\\rundll32.exe";
  auto started = create(exe, {"url.dll,FileProtocolHandler", std::string(address)});
  if (started.error) return started.error;
  // Gives up the handle without waiting; rundll32 runs on by itself.
  releaseProcess(started.value);
  return {};
}

std::vector<fs::path> browsersOnPath() { return {}; }

}  // namespace platform
