// The outgoing client on Linux: libcurl, one easy handle per exchange from a pool so that
// connections to the exchange are reused.
#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../upstream.h"

namespace zelk {

namespace {

struct transfer {
  std::string body;
  std::size_t maxBody;
  bool cut = false;
  const std::function<bool()>* gone;
};

std::size_t takeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  std::size_t n = size * count;
  std::size_t room = t->maxBody - t->body.size();
  if (n > room) {
    // Keep what fits; stopping short ends the transfer, which counts as done.
    t->body.append(data, room);
    t->cut = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

int checkGone(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  return (*t->gone)() ? 1 : 0;
}

OutgoingError kindOf(CURLcode code) {
  switch (code) {

    case CURLE_URL_MALFORMAT: return OutgoingError::badAddress;
    case CURLE_OPERATION_TIMEDOUT: return OutgoingError::timeout;
    case CURLE_ABORTED_BY_CALLBACK: return OutgoingError::cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an answer in no HTTP version
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING: return OutgoingError::readFailed;
    default: return OutgoingError::unreachable;
  }
}

class curlUpstream : public Upstream {
 public:
  explicit curlUpstream(UpstreamLimits limits)
      : limits_(limits), sweeper_([this] { sweep(); }) {}

  ~curlUpstream() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    wake_.notify_all();
    sweeper_.join();
    for (const auto& c : idle_) curl_easy_cleanup(c.h);
  }

  OutgoingResult exchange(const OutgoingRequest& request, const std::function<bool()>& gone) override {
    OutgoingResult result;
    CURL* h = take();
    if (!h) return {OutgoingError::unreachable, 0, {}, "the HTTP client could not start"};

    transfer t{{}, limits_.maxBody, false, &gone};
    curl_slist* headers = nullptr;
    // curl's own defaults would add headers the page never sent.
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");
    for (const auto& [name, value] : request.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.total.count()));
    // A stand-in on this computer is never reached through a proxy.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    // One kept connection per client, never older than the idle time, so that the open
    // connections stay as few as the idle clients.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::max<std::int64_t>(1, limits_.idleTime.count() / 1000)));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkGone);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (request.method == "POST") {
      // curl sends a request again when a reused connection dies under it; an order must
      // never go out twice, so it gets a connection of its own.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    bool redirect = isRedirectStatus(static_cast<int>(status)) && location != nullptr;

    if (code == CURLE_WRITE_ERROR && t.cut) code = CURLE_OK;
    if (redirect && (code == CURLE_OK || code == CURLE_OPERATION_TIMEDOUT)) {
      result = {OutgoingError::redirect, 0, {}, "redirects are not followed"};
    } else if (code != CURLE_OK) {
      result = {kindOf(code), 0, {}, curl_easy_strerror(code)};
    } else {
      result = {OutgoingError::none, static_cast<int>(status), std::move(t.body), {}};
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    give(h);
    return result;
  }

 private:
  struct idleClient {
    CURL* h;
    std::chrono::steady_clock::time_point since;
  };

  CURL* take() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!idle_.empty()) {
        CURL* h = idle_.back().h;
        idle_.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void give(CURL* h) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (idle_.size() < limits_.idleClients) {
        idle_.push_back({h, std::chrono::steady_clock::now()});
        return;
      }
    }
    // Past the count: this client and its connection go.
    curl_easy_cleanup(h);
  }

  // Closes clients left unused for the idle time, so a burst of reads leaves nothing open
  // once it is over.
  void sweep() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stopping_) {
      wake_.wait_for(lock, limits_.idleTime / 2 + std::chrono::milliseconds(1));
      auto cutoff = std::chrono::steady_clock::now() - limits_.idleTime;
      std::vector<CURL*> old;
      // The oldest come first: give() appends and take() takes from the back.
      while (!idle_.empty() && idle_.front().since <= cutoff) {
        old.push_back(idle_.front().h);
        idle_.erase(idle_.begin());
      }
      lock.unlock();
      for (CURL* h : old) curl_easy_cleanup(h);
      lock.lock();
    }
  }

  UpstreamLimits limits_;
  std::mutex m_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<idleClient> idle_;
  std::thread sweeper_;
};

}  // namespace

std::shared_ptr<Upstream> newUpstream(UpstreamLimits limits) {
  // curl's global set-up is not thread-safe; do it once.
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)ready;
  return std::make_shared<curlUpstream>(limits);
}

}  // namespace zelk
