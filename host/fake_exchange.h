// Tests only: runs test/fakes/exchange.mjs as a child process and steers it.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Starts a Node script as a child with pipes on its standard input and output, takes its port from
// the first line it prints, then steers it over HTTP on 127.0.0.1. The constructor waits for that
// line, so port and url are usable as soon as the object exists. A test sets behaviour with
// behave, and requests reads back what the script recorded. The destructor ends the child and
// waits for it.
extern char** environ;

namespace zelk::testing {

struct recorded {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  bool closedEarly = false;
};

// Collects six bits per digit and emits a byte once eight are there. For "TQ==", T is 19 and Q is
// 16, so value is 1232 with 12 bits; shifting by 4 gives 77, "M". The "=" signs are no digits and
// are skipped, and the four bits left over are dropped.
inline std::string fromBase64(const std::string& in) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : in) {
    std::size_t d = digits.find(c);
    if (d == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

class fakeExchange {
 public:
  fakeExchange() {
    int out[2], in[2];
    // Close-on-exec keeps these descriptors out of the child; the copies that adddup2 makes on 0
    // and 1 lose the flag and stay open there.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    const char* argv[] = {ZELK_NODE, ZELK_FAKE_EXCHANGE, nullptr};
    if (posix_spawn(&pid_, ZELK_NODE, &files, nullptr, const_cast<char* const*>(argv), environ) != 0)
      throw std::runtime_error("could not start the fake exchange");
    posix_spawn_file_actions_destroy(&files);
    // With the parent's copy of the write end still open, the read below would never see end of
    // file if the child died before printing.
    close(out[1]);
    close(in[0]);
    input_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = std::stoi(line);
  }

  ~fakeExchange() {
    close(input_);
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void behave(const nlohmann::json& how) { call("POST", "/__control/behave", how.dump()); }
  void reset() { call("POST", "/__control/reset", ""); }

  std::vector<recorded> requests() {
    std::vector<recorded> out;
    for (const auto& r : nlohmann::json::parse(call("GET", "/__control/requests", ""))) {
      recorded x;
      x.method = r["method"];
      x.target = r["target"];
      for (const auto& h : r["rawHeaders"]) x.headers.emplace_back(h[0], h[1]);
      x.body = fromBase64(r["body"]);
      x.closedEarly = r["closedEarly"];
      out.push_back(std::move(x));
    }
    return out;
  }

 private:
  // Returning less than was offered would make curl abort the transfer.
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }

  std::string call(const char* method, const std::string& path, const std::string& body) {
    CURL* h = curl_easy_init();
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, (url() + path).c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // Keeps a proxy named in the environment from taking these loopback calls.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (std::string(method) == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    CURLcode code = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (code != CURLE_OK) throw std::runtime_error("fake exchange control failed");
    return answer;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace zelk::testing
