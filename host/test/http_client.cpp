/*
 * Exchanges HTTP as plain bytes over blocking loopback sockets, with poll keeping each read within
 * the caller's time limit. exchange joins the parts: it connects, sends, and lets readOne gather
 * bytes until completeLength finds a whole answer, which parse then splits. A failed connection or
 * a timeout shows as -1 or as an incomplete Response, for the test to notice.
 */
#include "test/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace testhttp {

// Names match in any case and the first match wins. A missing header and an empty one both give
// "".
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // casts.
    for (std::size_t i = 0; i < k.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(k[i])) !=
          std::tolower(static_cast<unsigned char>(name[i])))
        same = false;
    if (same) return v;
  }
  return "";
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end the
    // test program. send may take just part of the bytes, hence the loop.
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// Appends what arrives before the deadline; false once the peer closed or time is up.
bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  // Callers fix the deadline once, so a peer that trickles bytes cannot stretch the total. Less
  // than 1 ms left rounds down to 0 and counts as time up.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

// The length of the first complete answer in raw, or 0 when it is not complete yet.
std::size_t completeLength(const std::string& raw) {
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  Response head = parse(raw.substr(0, end + 4));
  std::string length = head.header("Content-Length");
  // Without a length the end cannot be told, so readOne goes on until the peer closes or time is
  // up.
  if (length.empty()) return 0;
  // With the empty line found at 96 and a length of 9, total is 96 + 4 + 9 = 109.
  std::size_t total = end + 4 + std::stoul(length);
  return raw.size() >= total ? total : 0;
}

}  // namespace

std::string readAll(int fd, std::chrono::milliseconds limit) {
  std::string all;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (readSome(fd, all, deadline)) {
  }
  return all;
}

Response readOne(int fd, std::chrono::milliseconds limit) {
  std::string all;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (completeLength(all) == 0 && readSome(fd, all, deadline)) {
  }
  std::size_t n = completeLength(all);
  // Bytes beyond the first answer are dropped. If none was complete, parse gets whatever arrived.
  Response r = parse(n ? all.substr(0, n) : all);
  return r;
}

Response parse(const std::string& raw) {
  Response r;
  r.raw = raw;
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  // In "HTTP/1.1 404 Not Found" the status starts at index 9, and 12 characters are the least that
  // hold it.
  if (line.rfind("HTTP/1.", 0) == 0 && line.size() >= 12) r.status = std::stoi(line.substr(9, 3));
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(": ");
    if (colon != std::string::npos) r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  r.body = raw.substr(end + 4);
  return r;
}

Response exchange(int port, std::string_view raw, std::chrono::milliseconds limit) {
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, raw);
  Response r = readOne(fd, limit);
  close(fd);
  return r;
}

std::string request(std::string_view method, std::string_view target, std::string_view host,
                    const std::vector<std::string>& extra, std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  if (!host.empty()) out += "Host: " + std::string(host) + "\r\n";
  for (const auto& line : extra) out += line + "\r\n";
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the system choose a free one. getsockname reads back
  // which.
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  close(fd);
  return ntohs(at.sin_port);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives "", just like an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testhttp
