#pragma once
// Choosing the loopback port, and the identity probe that tells a running copy apart from
// any other program on a port.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

/// A decimal port from 1 to 65535 (an optional leading sign, no spaces), or nullopt.
std::optional<int> parsePort(std::string_view text);

/// The host's choice: the port of RADAZAV_PORT alone, or else the default range.
PortChoice listen();

/// The same with its inputs given: the fixed port's text (nullopt for the range) and the range.
PortChoice choosePort(const std::optional<std::string>& fixed, int first, int last,
                      std::chrono::milliseconds probeLimit = kProbeLimit);

/// Listens on 127.0.0.1:port; on failure also says whether a copy answers there.
PortTry tryPort(int port, std::chrono::milliseconds probeLimit = kProbeLimit);

/// true when GET "/__radazav" on the port answers 200 with exactly "radazav" within limit.
bool isRadaZav(int port, std::chrono::milliseconds limit = kProbeLimit);

/// http://127.0.0.1:<port>/
std::string appAddress(int port);
