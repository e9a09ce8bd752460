// The outgoing client on Windows: WinHTTP with the system's certificates. A blocking
// WinHTTP call keeps no total time limit of its own, so each exchange runs on a thread of
// its own while the caller waits at most the limit; a thread that is given up on finishes
// by itself later and only then lets go of the exchange's state.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../upstream.h"

namespace zelk {

namespace {

// Each byte becomes the character of the same number; a plain char would sign-extend those
// from 0x80 up. (The relay passes on only ASCII: WinHTTP would send the rest as escaped UTF-8.)
std::wstring widen(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::string lastError(const char* step) {
  return std::string(step) + " failed (error " + std::to_string(GetLastError()) + ")";
}

struct handle {
  HINTERNET h = nullptr;
  ~handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

struct call {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting
  OutgoingResult result;

  bool givenUp() {
    std::lock_guard<std::mutex> lock(m);
    return abandoned;
  }
};

class winhttpUpstream : public Upstream {
 public:
  explicit winhttpUpstream(UpstreamLimits limits) : limits_(limits) {
    // No agent here: the relay names its own User-Agent among the headers.
    session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
  }

  ~winhttpUpstream() override {
    // Only at the end of the process; late threads may still use the session.
  }

  OutgoingResult exchange(const OutgoingRequest& request, const std::function<bool()>& gone) override {
    if (!session_) return {OutgoingError::unreachable, 0, {}, "the HTTP client could not start"};
    auto state = std::make_shared<call>();
    std::thread([state, request, session = session_, limits = limits_] {
      OutgoingResult r = run(session, request, limits, *state);
      std::lock_guard<std::mutex> lock(state->m);
      state->result = std::move(r);
      state->done = true;
      state->cv.notify_all();
    }).detach();

    auto deadline = std::chrono::steady_clock::now() + limits_.total;
    std::unique_lock<std::mutex> lock(state->m);
    for (;;) {
      if (state->done) return std::move(state->result);
      if (std::chrono::steady_clock::now() >= deadline) {
        state->abandoned = true;
        return {OutgoingError::timeout, 0, {}, "the exchange took longer than the limit"};
      }
      lock.unlock();
      bool left = gone();
      lock.lock();
      if (left && !state->done) {
        state->abandoned = true;
        return {OutgoingError::cancelled, 0, {}, "the page gave up"};
      }
      state->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
  }

 private:
  static OutgoingResult run(HINTERNET session, const OutgoingRequest& request, UpstreamLimits limits,
                            call& state) {
    std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
      return {OutgoingError::badAddress, 0, {}, "the address is malformed"};
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    handle connection{WinHttpConnect(session, host.c_str(), parts.nPort, 0)};
    if (!connection.h) return {OutgoingError::unreachable, 0, {}, lastError("WinHttpConnect")};
    // The path and query go out exactly as given.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= WINHTTP_FLAG_SECURE;
    std::wstring verb = widen(request.method);
    handle req{WinHttpOpenRequest(connection.h, verb.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags)};
    if (!req.h) return {OutgoingError::badAddress, 0, {}, lastError("WinHttpOpenRequest")};

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    DWORD noCookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    // An order gets a connection of its own, so that no resend on a dead kept-alive
    // connection can place it twice.
    if (request.method == "POST") noCookies |= WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof(noCookies));
    // Each step on its own may take the whole limit; the caller's wait bounds the sum.
    int step = static_cast<int>(limits.total.count());
    WinHttpSetTimeouts(req.h, step, step, step, step);

    for (const auto& [name, value] : request.headers) {
      std::wstring line = widen(name + ": " + value);
      if (!WinHttpAddRequestHeaders(req.h, line.c_str(), static_cast<DWORD>(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return {OutgoingError::badAddress, 0, {}, lastError("WinHttpAddRequestHeaders")};
    }

    bool post = request.method == "POST";
    LPVOID body = post ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    DWORD length = post ? static_cast<DWORD>(request.body.size()) : 0;
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0))
      return {timedOut() ? OutgoingError::timeout : OutgoingError::unreachable, 0, {}, lastError("WinHttpSendRequest")};
    if (state.givenUp()) return {OutgoingError::cancelled, 0, {}, {}};
    if (!WinHttpReceiveResponse(req.h, nullptr))
      return {timedOut() ? OutgoingError::timeout : OutgoingError::readFailed, 0, {}, lastError("WinHttpReceiveResponse")};

    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
      return {OutgoingError::readFailed, 0, {}, lastError("WinHttpQueryHeaders")};
    DWORD locationSize = 0;
    bool hasLocation = WinHttpQueryHeaders(req.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                           WINHTTP_NO_OUTPUT_BUFFER, &locationSize, WINHTTP_NO_HEADER_INDEX) ||
                       GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    if (isRedirectStatus(static_cast<int>(status)) && hasLocation)
      return {OutgoingError::redirect, 0, {}, "redirects are not followed"};

    OutgoingResult result{OutgoingError::none, static_cast<int>(status), {}, {}};
    char buffer[64 * 1024];
    while (result.body.size() < limits.maxBody) {
      if (state.givenUp()) return {OutgoingError::cancelled, 0, {}, {}};
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof(buffer), limits.maxBody - result.body.size()));
      DWORD got = 0;
      if (!WinHttpReadData(req.h, buffer, want, &got))
        return {timedOut() ? OutgoingError::timeout : OutgoingError::readFailed, 0, {}, lastError("WinHttpReadData")};
      if (got == 0) break;
      result.body.append(buffer, got);
    }
    return result;
  }

  static bool timedOut() { return GetLastError() == ERROR_WINHTTP_TIMEOUT; }

  UpstreamLimits limits_;
  HINTERNET session_ = nullptr;
};

}  // namespace

std::shared_ptr<Upstream> newUpstream(UpstreamLimits limits) {
  return std::make_shared<winhttpUpstream>(limits);
}

}  // namespace zelk
