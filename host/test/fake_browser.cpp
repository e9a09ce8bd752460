// A stand-in for Edge or Chrome in the host's tests. It writes its arguments, one a line, to
// $FAKE_BROWSER_DIR/args.txt, fetches the --app= address into page.html, then exits after
// $FAKE_BROWSER_MS milliseconds (or once the file $FAKE_BROWSER_STOP exists) with the
// status $FAKE_BROWSER_EXIT.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// GET of an http://127.0.0.1:<port>/<path> address; the body, or "" on any failure.
std::string fetch(const std::string& address) {
  const std::string scheme = "http://127.0.0.1:";
  if (address.rfind(scheme, 0) != 0) return "";
  std::size_t slash = address.find('/', scheme.size());
  std::string port = address.substr(scheme.size(), slash - scheme.size());
  std::string path = slash == std::string::npos ? "/" : address.substr(slash);
  // A browser never sends the fragment.
  path = path.substr(0, path.find('#'));
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  auto s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(std::atoi(port.c_str())));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return "";
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                    "\r\nConnection: close\r\n\r\n";
  send(s, req.data(), static_cast<int>(req.size()), 0);
  std::string all;
  char buf[65536];
  for (;;) {
    int n = static_cast<int>(recv(s, buf, sizeof buf, 0));
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
#ifdef _WIN32
  closesocket(s);
#else
  close(s);
#endif
  std::size_t end = all.find("\r\n\r\n");
  return end == std::string::npos ? "" : all.substr(end + 4);
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = env("FAKE_BROWSER_DIR");
  std::string address;
  {
    // Written aside and renamed, so a test that sees args.txt always reads it whole.
    std::ofstream args(dir + "/args.tmp", std::ios::binary);
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      args << a << '\n';
      if (a.rfind("--app=", 0) == 0) address = a.substr(6);
    }
  }
  std::rename((dir + "/args.tmp").c_str(), (dir + "/args.txt").c_str());
  if (!address.empty()) {
    std::string page = fetch(address);
    std::ofstream(dir + "/page.tmp", std::ios::binary) << page;
    std::rename((dir + "/page.tmp").c_str(), (dir + "/page.html").c_str());
  }
  int ms = std::atoi(env("FAKE_BROWSER_MS").c_str());
  std::string stop = env("FAKE_BROWSER_STOP");
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (!stop.empty() && fileExists(stop)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::atoi(env("FAKE_BROWSER_EXIT").c_str());
}
