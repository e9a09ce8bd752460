#pragma once
// The HTTP server: asynchronous connections on a fixed pool of threads, pools of their own
// for requests that may block, limits on reading a request and writing its answer, a cap on
// open connections, and a graceful shutdown with a limit of its own.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "error.h"
#include "handler.h"
#include "ports.h"

inline constexpr std::chrono::milliseconds kHeaderLimit{10000};
inline constexpr std::chrono::milliseconds kBodyLimit{10000};
inline constexpr std::chrono::milliseconds kWriteLimit{30000};
inline constexpr std::chrono::milliseconds kShutdownLimit{2000};
// Above the benchmark's largest count plus its idle connections.
inline constexpr std::size_t kMaxConnections = 4096;
// Bodies are read before the handler runs, so it never waits on the network. Every route's own
// limit is below this but the record copy's, which the server's limits allow this run's page.
inline constexpr std::size_t kBodyBytes = 4096;
// Threads serving connections: about one per core, whatever the load.
inline std::size_t servingThreads() { return std::max(2u, std::thread::hardware_concurrency()); }
// Requests that may block, on pools of their own: reads passed on to the exchange, and the
// orders, which never wait behind reads.
inline constexpr std::size_t kRelayReaders = 32;
inline constexpr std::size_t kRelayOrders = 4;

struct ServerLimits {
  std::chrono::milliseconds header = kHeaderLimit;  // reading a request's header
  std::chrono::milliseconds body = kBodyLimit;      // reading its body
  std::chrono::milliseconds write = kWriteLimit;    // writing its answer
  std::size_t connections = kMaxConnections;        // open at once
  std::size_t threads = servingThreads();           // serving connections
  /// The longest body a request may bring, judged from its header alone; empty: kBodyBytes
  /// for every request. Bodies are read whole before the handler runs.
  std::function<std::size_t(const Request&)> bodyBytes;
};

/// Where a request's handler runs: in place on a serving thread, or on a pool of its own.
enum class Lane { serve, read, order };

struct Offloading {
  std::function<Lane(const Request&)> lane;  // empty: every request is handled in place
  Reply busy;                                // the answer when a request's pool is full
  std::size_t readers = kRelayReaders;
  std::size_t orders = kRelayOrders;
};

class Server {
 public:
  Server(Listener listener, Handler handler, ServerLimits limits = {}, Offloading offloading = {});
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
