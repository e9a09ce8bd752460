// Zelk Bot's desktop host: serves the page on a loopback port, opens the app window on it
// and stops when the window is gone.
#include <cstdio>
#include <cstdlib>

#include "awake.h"
#include "handler.h"
#include "lease.h"
#include "log.h"
#include "platform/platform.h"
#include "ports.h"
#include "relay.h"
#include "server.h"
#include "version.h"
#include "window.h"

namespace {

// When no browser at all could show the page, the box also says what to install and where
// the page still answers.
std::string windowFailure(const Error& e, const std::string& address) {
  std::string text = "Zelk Bot could not open its window.\n\n" + e.message();
  if (findBrowser(systemWindow()).empty())
    text += "\nInstall Microsoft Edge or Google Chrome, or open " + address + " in your browser.";
  return text;
}

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  // Connections still open after the shutdown limit must not hold the process.
  std::_Exit(status);
}

}  // namespace

int main() {
  platform::init();

  PortChoice chosen = listen();
  if (chosen.error) {
    logf("could not start: %v", chosen.error);
    platform::showMessage("Zelk Bot could not start.\n\n" + chosen.error.message());
    return 1;
  }
  std::string address = appAddress(chosen.port);

  if (chosen.running) {
    logf("already running on port %d, opening another window", chosen.port);
    if (Error e = openWindow(address, false)) {
      logf("could not open the window: %v", e);
      platform::showMessage(windowFailure(e, address));
      return 1;
    }
    return 0;
  }

  logf("Zelk Bot %s started on port %d", kVersion, chosen.port);

  auto power = zelk::newPower([](const std::string& line) { logf("%s", line); });
  zelk::keeper lease(power, zelk::leaseTime(platform::env("RADAZAV_AWAKE_LEASE_MS").value_or("")),
                     zelk::newTimers());
  std::string target = zelk::upstreamURL(platform::env("RADAZAV_UPSTREAM").value_or(""));
  // Calls to the exchange may take seconds: they run on pools of their own, orders apart.
  Offloading relayPools;
  relayPools.lane = [](const Request& req) {
    if (req.target.rfind("/bybit/", 0) != 0) return Lane::serve;
    return req.method == "POST" ? Lane::order : Lane::read;
  };
  relayPools.busy = reply(502, kJsonType, std::string(zelk::relayErrorBody));
  Server server(std::move(chosen.listener),
                newHandler(chosen.port, lease, zelk::relayRoute(chosen.port, target, zelk::newUpstream())),
                {}, std::move(relayPools));
  server.start([](const Error& e) { logf("server stopped: %v", e); },
               [](std::string_view why) { logf("connection dropped: %s", why); });

  if (Error e = openWindow(address, true)) {
    logf("could not open the window: %v", e);
    platform::showMessage(windowFailure(e, address));
  }

  lease.release();
  server.shutdown(kShutdownLimit);
  logf("stopped");
  finish(0);
}
