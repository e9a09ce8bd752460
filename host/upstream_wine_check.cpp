// Tests only: the WinHTTP client, for running under wine.
//   upstream_check.exe <url> <GET|POST> <limit ms> [body bytes]
//     one exchange; prints "error=<n> status=<n> size=<n> head=<first bytes>".
//   upstream_check.exe abandon <url> <count> <limit ms>
//     starts <count> reads at once and prints "started"; on a line of input gives them all
//     up and prints "cancelled=<n>" once every read has returned; then, once the process's
//     threads are back to their number before the reads (or after twice the limit), prints
//     "threads=<n> before=<n>", and ends on the next line of input, so that the test can
//     look at its connections first.
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "upstream.h"

namespace {

int threadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int n = 0;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

int abandon(const std::string& url, int count, int limitMs) {
  auto client = zelk::newUpstream({std::chrono::milliseconds(limitMs), 4 * 1024 * 1024});
  int before = threadCount();
  std::atomic<bool> gone{false};
  std::atomic<int> cancelled{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < count; ++i)
    readers.emplace_back([&, i] {
      zelk::OutgoingRequest request{"GET", url + "?n=" + std::to_string(i), {{"User-Agent", "RadaZav/1.17.1"}}, ""};
      auto r = client->exchange(request, [&] { return gone.load(); });
      if (r.error == zelk::OutgoingError::cancelled) ++cancelled;
    });
  std::printf("started\n");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  gone = true;
  for (auto& t : readers) t.join();
  std::printf("cancelled=%d\n", cancelled.load());
  std::fflush(stdout);
  auto until = std::chrono::steady_clock::now() + 2 * std::chrono::milliseconds(limitMs) + std::chrono::seconds(30);
  int now = threadCount();
  while (now > before && std::chrono::steady_clock::now() < until) {
    Sleep(50);
    now = threadCount();
  }
  std::printf("threads=%d before=%d\n", now, before);
  std::fflush(stdout);
  std::getline(std::cin, line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "abandon") {
    abandon(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::_Exit(0);
  }
  if (argc < 4) return 2;
  std::string method = argv[2];
  auto client = zelk::newUpstream({std::chrono::milliseconds(std::atoi(argv[3])), 4 * 1024 * 1024});
  zelk::OutgoingRequest request{method, argv[1], {{"User-Agent", "RadaZav/1.17.1"}, {"X-Bapi-Sign", "s1"}}, ""};
  if (method == "POST") {
    request.headers.insert(request.headers.begin(), {"Content-Type", "application/json"});
    request.body = std::string(argc > 4 ? std::atoi(argv[4]) : 0, 'x');
  }
  auto r = client->exchange(request, [] { return false; });
  std::printf("error=%d status=%d size=%zu head=%.8s\n", static_cast<int>(r.error), r.status, r.body.size(),
              r.body.c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
