#pragma once
// Choosing the loopback port, and the identity probe that tells a running copy apart from
// any other program on a port.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

struct ListenSocket;  // listen_socket.h: the socket and its I/O context

/// A listening TCP socket on 127.0.0.1, owned until handed to the server.
class Listener {
 public:
  Listener();
  explicit Listener(std::unique_ptr<ListenSocket> socket);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  explicit operator bool() const { return socket_ != nullptr; }
  /// Gives the socket away; the Listener is empty afterwards.
  std::unique_ptr<ListenSocket> take();

 private:
  std::unique_ptr<ListenSocket> socket_;
};

inline constexpr int kFirstPort = 47831;
inline constexpr int kLastPort = 47840;
inline constexpr std::chrono::milliseconds kProbeLimit{1000};

/// Exactly one of: a listener; no listener and `running` (a copy serves `port`); an error.
struct PortChoice {
  Listener listener;
  int port = 0;
  bool running = false;
  Error error;
};

struct PortTry {
  Listener listener;
  bool running = false;
  Error error;
};

/// The run secret of the copy that serves now, read when an answer is checked (the copy
/// writes it before it serves); nullopt when there is none.
using SecretSource = std::function<std::optional<std::string>()>;

/// A decimal port from 1 to 65535 (an optional leading sign, no spaces), or nullopt.
std::optional<int> parsePort(std::string_view text);

/// The host's choice: the port of RADAZAV_PORT alone, or else the default range with the
/// port last served on first. A copy is known by the run secret in dataDir.
PortChoice listen(const std::filesystem::path& dataDir, int lastPort);

/// The ports of the range in the order they are tried: preferred first when it is in the
/// range, then the rest in increasing order.
std::vector<int> portOrder(int first, int last, int preferred);

/// The same with its inputs given: the fixed port's text (nullopt for the range), the range
/// and the port tried first. The whole range is probed for a copy before any port is taken.
PortChoice choosePort(const std::optional<std::string>& fixed, int first, int last, int preferred,
                      const SecretSource& secret, std::chrono::milliseconds probeLimit = kProbeLimit);

/// Listens on 127.0.0.1:port; on failure also says whether a copy answers there.
PortTry tryPort(int port, const SecretSource& secret = {},
                std::chrono::milliseconds probeLimit = kProbeLimit);
/// Listens on 127.0.0.1:port; on failure nothing is probed.
PortTry listenOn(int port);

/// The first of ports (in their order) served by a copy of this run: asked all at once with a
/// random challenge each, within one limit for the whole exchange; the answer must be
/// "radazav " and the keyed hash of the challenge under the run secret.
std::optional<int> findCopy(const std::vector<int>& ports, const SecretSource& secret,
                            std::chrono::milliseconds limit = kProbeLimit);

/// findCopy of one port.
bool isRadaZav(int port, const SecretSource& secret, std::chrono::milliseconds limit = kProbeLimit);

/// http://127.0.0.1:<port>/
std::string appAddress(int port);
