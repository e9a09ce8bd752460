#pragma once
// The HTTP server: one thread per connection, limits on reading a request and writing its
// answer, a cap on open connections, and a graceful shutdown with a limit of its own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "error.h"
#include "handler.h"
#include "ports.h"

inline constexpr std::chrono::milliseconds kHeaderLimit{10000};
inline constexpr std::chrono::milliseconds kBodyLimit{10000};
inline constexpr std::chrono::milliseconds kWriteLimit{30000};
inline constexpr std::chrono::milliseconds kShutdownLimit{2000};
// Above the benchmark's largest count; each connection holds a thread and four descriptors.
inline constexpr std::size_t kMaxConnections = 4096;

struct ServerLimits {
  std::chrono::milliseconds header = kHeaderLimit;  // reading a request's header
  std::chrono::milliseconds body = kBodyLimit;      // reading its body
  std::chrono::milliseconds write = kWriteLimit;    // writing its answer
  std::size_t connections = kMaxConnections;        // open at once
};

class Server {
 public:
  Server(Listener listener, Handler handler, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Serves in a background thread. onError runs once if serving ends by itself; onDropped
  /// runs with the reason each time a connection ends on an unexpected failure.
  void start(std::function<void(const Error&)> onError,
             std::function<void(std::string_view)> onDropped = {});

  /// Stops accepting, closes idle connections, lets requests in progress finish and gives
  /// up waiting after limit. true when every connection had ended in time.
  bool shutdown(std::chrono::milliseconds limit = kShutdownLimit);

  struct Counts {
    std::size_t open = 0;     // connections being served
    std::size_t waiting = 0;  // of those, waiting for their next request
  };
  Counts counts() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};
