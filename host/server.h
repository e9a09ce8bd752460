#pragma once
// The HTTP server: one thread per connection, a limit on reading a request's headers, and a
// graceful shutdown with a limit of its own.

#include <chrono>
#include <functional>
#include <memory>

#include "error.h"
#include "handler.h"
#include "ports.h"

inline constexpr std::chrono::milliseconds kHeaderLimit{10000};
inline constexpr std::chrono::milliseconds kShutdownLimit{2000};

class Server {
 public:
  Server(Listener listener, Handler handler, std::chrono::milliseconds headerLimit = kHeaderLimit);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Serves in a background thread. onError runs once if serving ends by itself.
  void start(std::function<void(const Error&)> onError);

  /// Stops accepting, closes idle connections, lets requests in progress finish and gives
  /// up waiting after limit. true when every connection had ended in time.
  bool shutdown(std::chrono::milliseconds limit = kShutdownLimit);

  struct State;

 private:
  std::shared_ptr<State> state_;
};
