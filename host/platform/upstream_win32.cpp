// The outgoing client on Windows: WinHTTP in its asynchronous mode, with the system's
// certificates. Each step of an exchange is started from the completion of the one before;
// the caller waits for the last, for the limit or for the page to go away, and then closes
// the request, which in this mode also ends a step still under way, so an abandoned
// exchange keeps neither a thread nor its connection.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "../upstream.h"

namespace zelk {

namespace {

using clock = std::chrono::steady_clock;

// Each byte becomes the character of the same number; a plain char would sign-extend those
// from 0x80 up. (The relay passes on only ASCII: WinHTTP would send the rest as escaped UTF-8.)
std::wstring widen(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::string failed(const char* step, DWORD code) {
  return std::string(step) + " failed (error " + std::to_string(code) + ")";
}

OutgoingResult failure(OutgoingError kind, const char* step, DWORD code) {
  return {code == ERROR_WINHTTP_TIMEOUT ? OutgoingError::timeout : kind, 0, {}, failed(step, code)};
}

// One exchange from its first step to the request handle's last notification. It keeps
// itself alive (`self`) until that notification, since WinHTTP may still call back after the
// caller has returned.
struct call {
  OutgoingRequest request;  // the body must stay put until sending completes
  std::size_t maxBody = 0;
  HINTERNET connection = nullptr;
  HINTERNET handle = nullptr;
  std::shared_ptr<call> self;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  // The answer so far, under `stepping`; the caller reads only `result`.
  int status = 0;
  std::string body;

  // Held while a step is started on the handle, so that the caller never closes it under
  // one; recursive because WinHTTP may complete a step inside the call that started it.
  std::recursive_mutex stepping;
  bool closing = false;
  bool reading = false;  // a read is being started
  bool again = false;    // and completed at once, so the next one is due

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  OutgoingResult result;

  // The first outcome stands; later ones (the cancelled step after a close) are dropped.
  void finish(OutgoingResult r) {
    std::lock_guard<std::mutex> lock(m);
    if (done) return;
    result = std::move(r);
    done = true;
    cv.notify_all();
  }

  OutgoingResult answer() { return {OutgoingError::none, status, std::move(body), {}}; }

  // Starts the next read of the body, or finishes once the cap is reached. A read that
  // completes inside WinHttpReadData comes back here on the same thread: it only asks this
  // loop for one more, so that a body of many small pieces never deepens the stack.
  void readMore() {
    std::lock_guard<std::recursive_mutex> lock(stepping);
    if (reading) {
      again = true;
      return;
    }
    reading = true;
    do {
      again = false;
      if (closing) break;
      if (body.size() >= maxBody) {
        finish(answer());
        break;
      }
      DWORD want = static_cast<DWORD>(std::min(buffer.size(), maxBody - body.size()));
      if (!WinHttpReadData(handle, buffer.data(), want, nullptr)) {
        finish(failure(OutgoingError::readFailed, "WinHttpReadData", GetLastError()));
        break;
      }
    } while (again);
    reading = false;
  }

  void onHeaders() {
    std::lock_guard<std::recursive_mutex> lock(stepping);
    if (closing) return;
    DWORD code = 0, size = sizeof(code);
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
      return finish(failure(OutgoingError::readFailed, "WinHttpQueryHeaders", GetLastError()));
    DWORD locationSize = 0;
    bool hasLocation = WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                           WINHTTP_NO_OUTPUT_BUFFER, &locationSize, WINHTTP_NO_HEADER_INDEX) ||
                       GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    if (isRedirectStatus(static_cast<int>(code)) && hasLocation)
      return finish({OutgoingError::redirect, 0, {}, "redirects are not followed"});
    status = static_cast<int>(code);
    readMore();
  }

  void onRead(DWORD got) {
    std::lock_guard<std::recursive_mutex> lock(stepping);
    if (got == 0) return finish(answer());
    body.append(buffer.data(), got);
    readMore();
  }

  void onError(const WINHTTP_ASYNC_RESULT& r) {
    if (r.dwError == ERROR_WINHTTP_OPERATION_CANCELLED) return finish({OutgoingError::cancelled, 0, {}, {}});
    switch (r.dwResult) {
      case API_SEND_REQUEST: return finish(failure(OutgoingError::unreachable, "WinHttpSendRequest", r.dwError));
      case API_RECEIVE_RESPONSE:
        return finish(failure(OutgoingError::readFailed, "WinHttpReceiveResponse", r.dwError));
      case API_READ_DATA: return finish(failure(OutgoingError::readFailed, "WinHttpReadData", r.dwError));
      default: return finish(failure(OutgoingError::readFailed, "WinHTTP", r.dwError));
    }
  }

  void onClosing() {
    // Nothing comes after this one: the connection can go, and with it the last hold.
    if (connection) WinHttpCloseHandle(connection);
    std::shared_ptr<call> last = std::move(self);
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* c = reinterpret_cast<call*>(context);
  if (!c) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: {
      std::lock_guard<std::recursive_mutex> lock(c->stepping);
      if (c->closing) return;
      if (!WinHttpReceiveResponse(c->handle, nullptr))
        c->finish(failure(OutgoingError::readFailed, "WinHttpReceiveResponse", GetLastError()));
      return;
    }
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: return c->onHeaders();
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: return c->onRead(length);
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: return c->onError(*static_cast<WINHTTP_ASYNC_RESULT*>(info));
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: return c->onClosing();
    default: return;
  }
}

class winhttpUpstream : public Upstream {
 public:
  explicit winhttpUpstream(UpstreamLimits limits) : limits_(limits) {
    // No agent here: the relay names its own User-Agent among the headers.
    session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }

  ~winhttpUpstream() override {
    // Every exchange has closed its request before returning.
    if (session_) WinHttpCloseHandle(session_);
  }

  OutgoingResult exchange(const OutgoingRequest& request, const std::function<bool()>& gone) override {
    if (!session_) return {OutgoingError::unreachable, 0, {}, "the HTTP client could not start"};
    auto deadline = clock::now() + limits_.total;
    auto state = std::make_shared<call>();
    state->request = request;
    state->maxBody = limits_.maxBody;
    if (OutgoingResult opened = open(*state); opened.error != OutgoingError::none) return opened;
    // From here on the handle's last notification ends the call's life.
    state->self = state;
    start(*state);

    std::unique_lock<std::mutex> lock(state->m);
    while (!state->done) {
      if (clock::now() >= deadline) {
        state->result = {OutgoingError::timeout, 0, {}, "the exchange took longer than the limit"};
        state->done = true;
        break;
      }
      lock.unlock();
      bool left = gone();
      lock.lock();
      if (left && !state->done) {
        state->result = {OutgoingError::cancelled, 0, {}, "the page gave up"};
        state->done = true;
        break;
      }
      state->cv.wait_until(lock, std::min(deadline, clock::now() + std::chrono::milliseconds(100)));
    }
    OutgoingResult result = std::move(state->result);
    lock.unlock();
    close(*state);
    return result;
  }

 private:
  // Opens the connection and the request and sets them up; nothing is sent yet.
  OutgoingResult open(call& c) {
    std::wstring url = widen(c.request.url);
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

    c.connection = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
    if (!c.connection) return {OutgoingError::unreachable, 0, {}, failed("WinHttpConnect", GetLastError())};
    // The path and query go out exactly as given.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= WINHTTP_FLAG_SECURE;
    std::wstring verb = widen(c.request.method);
    c.handle = WinHttpOpenRequest(c.connection, verb.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    auto undo = [&](OutgoingResult r) {
      if (c.handle) WinHttpCloseHandle(c.handle);
      WinHttpCloseHandle(c.connection);
      c.handle = c.connection = nullptr;
      return r;
    };
    if (!c.handle) return undo({OutgoingError::badAddress, 0, {}, failed("WinHttpOpenRequest", GetLastError())});

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(c.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    DWORD noCookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    // An order gets a connection of its own, so that no resend on a dead kept-alive
    // connection can place it twice.
    if (c.request.method == "POST") noCookies |= WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(c.handle, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof(noCookies));
    // Each step on its own may take the whole limit; the caller's wait bounds the sum.
    int step = static_cast<int>(limits_.total.count());
    WinHttpSetTimeouts(c.handle, step, step, step, step);
    // Waiting for the answer's header has a limit of its own; wine leaves it unbounded.
    DWORD headerWait = static_cast<DWORD>(step);
    WinHttpSetOption(c.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof(headerWait));

    for (const auto& [name, value] : c.request.headers) {
      std::wstring line = widen(name + ": " + value);
      if (!WinHttpAddRequestHeaders(c.handle, line.c_str(), static_cast<DWORD>(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return undo({OutgoingError::badAddress, 0, {}, failed("WinHttpAddRequestHeaders", GetLastError())});
    }

    // Set last: with a context and a callback on it, closing the handle reports back.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&c);
    if (!WinHttpSetOption(c.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
        WinHttpSetStatusCallback(c.handle, onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return undo({OutgoingError::unreachable, 0, {}, failed("WinHttpSetStatusCallback", GetLastError())});
    return {};
  }

  static void start(call& c) {
    std::lock_guard<std::recursive_mutex> lock(c.stepping);
    bool post = c.request.method == "POST";
    LPVOID body = post ? c.request.body.data() : WINHTTP_NO_REQUEST_DATA;
    DWORD length = post ? static_cast<DWORD>(c.request.body.size()) : 0;
    if (!WinHttpSendRequest(c.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length,
                            reinterpret_cast<DWORD_PTR>(&c)))
      c.finish(failure(OutgoingError::unreachable, "WinHttpSendRequest", GetLastError()));
  }

  // Ends whatever step is under way. The call lives on by its own hold until the handle's
  // last notification, so the caller need not wait for it.
  static void close(call& c) {
    {
      std::lock_guard<std::recursive_mutex> lock(c.stepping);
      c.closing = true;
    }
    WinHttpCloseHandle(c.handle);
  }

  UpstreamLimits limits_;
  HINTERNET session_ = nullptr;
};

}  // namespace

std::shared_ptr<Upstream> newUpstream(UpstreamLimits limits) {
  return std::make_shared<winhttpUpstream>(limits);
}

}  // namespace zelk
