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
#include "records.h"
#include "relay.h"
#include "secrets.h"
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

  const auto dir = dataDir();
  // One copy at a time chooses its port, so two started together end with one serving: the
  // second finds the first once it answers.
  auto starting = platform::lockFile(dir / "start.lock");
  PortChoice chosen = listen(dir, readLastPort(dir));
  if (chosen.error) {
    logf("could not start: %v", chosen.error);
    platform::showMessage("Zelk Bot could not start.\n\n" + chosen.error.message());
    return 1;
  }
  std::string address = appAddress(chosen.port);

  if (chosen.running) {
    logf("already running on port %d, opening another window", chosen.port);
    // The running copy's token, read from the secret that just answered the probe.
    auto secret = readRunSecret(dir);
    if (Error e = secret ? openWindow(withRunToken(address, runToken(*secret)), false)
                         : Error("the running copy's run secret is gone")) {
      logf("could not open the window: %v", e);
      platform::showMessage(windowFailure(e, address));
      return 1;
    }
    return 0;
  }

  logf("Zelk Bot %s started on port %d", kVersion, chosen.port);
  writeLastPort(dir, chosen.port);
  // Written before serving: a second copy's probe checks the answer against it.
  auto secret = makeRunSecret(dir);
  if (secret.value.empty()) {
    logf("could not start: %v", secret.error);
    platform::showMessage("Zelk Bot could not start.\n\n" + secret.error.message());
    return 1;
  }
  // Without the file this copy still serves its own window; a later start can't prove it is
  // this copy, so it serves on a port of its own instead of handing over.
  if (secret.error) logf("could not keep the run secret: %v", secret.error);
  auto credentials = platform::openCredentialStore(dir);
  RunAccess run{runToken(secret.value), privateRoutes(dir, *credentials),
                [key = secret.value](std::string_view challenge) { return identityAnswer(key, challenge); }};

  auto power = zelk::newPower([](const std::string& line) { logf("%s", line); });
  zelk::keeper lease(power, zelk::leaseTime(platform::env("RADAZAV_AWAKE_LEASE_MS").value_or("")),
                     zelk::newTimers());
  std::string target = zelk::upstreamURL(platform::env("RADAZAV_UPSTREAM").value_or(""));
  auto journal = std::make_shared<zelk::Journal>(dataDir() / zelk::journalFileName, writeLog);
  // Orders wait for the exchange on a pool of their own; reads wait without a thread (the
  // relay bounds how many are in flight).
  Offloading relayPools;
  relayPools.lane = [](const Request& req) {
    if (req.target.rfind("/bybit/", 0) != 0 || req.method != "POST") return Lane::serve;
    return Lane::order;
  };
  relayPools.readers = 0;
  relayPools.busy = reply(502, kJsonType, std::string(zelk::relayErrorBody));
  // Only this run's page may send a record copy, the one body far larger than the rest.
  ServerLimits limits;
  limits.bodyBytes = [portText = std::to_string(chosen.port), token = run.token](const Request& req) {
    std::string_view target = req.target;
    bool records = target.substr(0, target.find('?')) == "/__records" && fromThisRun(req, portText, token);
    return records ? kRecordLimit : kBodyBytes;
  };
  Server server(std::move(chosen.listener),
                newHandler(chosen.port, lease, zelk::relayRoute(chosen.port, target, zelk::newUpstream(), journal),
                           std::move(run), zelk::journalRoute(chosen.port, journal)),
                std::move(limits), std::move(relayPools));
  server.start([](const Error& e) { logf("server stopped: %v", e); },
               [](std::string_view why) { logf("connection dropped: %s", why); });
  starting.reset();

  if (Error e = openWindow(withRunToken(address, runToken(secret.value)), true)) {
    logf("could not open the window: %v", e);
    platform::showMessage(windowFailure(e, address));
  }

  lease.release();
  server.shutdown(kShutdownLimit);
  // No copy serves any more: no probe may take this run's secret for a live one.
  std::error_code gone;
  std::filesystem::remove(dir / kRunSecretFile, gone);
  logf("stopped");
  finish(0);
}
