#pragma once
// What a serving thread lends to work started on it: its event loop, so that work waiting on
// the network waits there and finishes on the thread that started it, with no other thread
// to wake on the way.

#include <cstddef>

namespace boost::asio {
class io_context;
}

namespace zelk {

struct ServingThread {
  boost::asio::io_context* context = nullptr;  // null on every other thread
  std::size_t serving = 1;  // threads of its server that start such work, to share limits by
};

/// Set by the server on each of its serving threads for as long as the thread runs its
/// context; whatever is kept with the context is let go on that thread when it ends.
inline thread_local ServingThread servingThread;

}  // namespace zelk
