// The keep-awake lease and the power worker that switches the computer's sleep setting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "awake.h"

namespace zelk {

/// RADAZAV_AWAKE_LEASE_MS as a lease: 50 to 600000 ms, else 90 s.
std::chrono::milliseconds leaseTime(std::string_view fromEnvironment);

// One-shot timers. stop() only keeps a timer from firing later; it never waits for a
// callback that has already begun.
class timerHandle {
 public:
  virtual ~timerHandle() = default;
  virtual void stop() = 0;
};

class timerSource {
 public:
  virtual ~timerSource() = default;
  virtual std::unique_ptr<timerHandle> after(std::chrono::milliseconds delay,
                                             std::function<void()> fire) = 0;
};

/// Timers served by one background thread of their own.
std::shared_ptr<timerSource> newTimers();

class keeper final : public Awake {
 public:
  keeper(std::function<void(bool)> set, std::chrono::milliseconds lease,
         std::shared_ptr<timerSource> timers);
  ~keeper() override;
  keeper(const keeper&) = delete;
  keeper& operator=(const keeper&) = delete;

  /// Takes the lease, or renews it for a full lease from now.
  void hold() override;
  /// Lets go at once.
  void release() override;
  /// Called by the lease timer with the turn it was made for.
  void lapse(std::uint64_t forTurn);
  /// Whether the computer is held awake now.
  bool isOn() override;

 private:
  mutable std::mutex mu;
  std::function<void(bool)> set;
  std::chrono::milliseconds lease;
  bool on = false;
  std::uint64_t turn = 0;
  std::unique_ptr<timerHandle> timer;
  // Last, so its thread stops before the fields above go away (when this holds the only
  // reference: a lapse already under way needs them).
  std::shared_ptr<timerSource> timers;
};

// The power worker: one thread for the process's life, fed by an 8-slot queue, because the
// execution state belongs to the thread that sets it.
class powerWorker {
 public:
  static constexpr std::size_t slots = 8;

  /// `apply` switches the sleep setting and says whether the system took it; `log` writes
  /// one line; `refusedText` is the line written when the system refused.
  powerWorker(std::function<bool(bool)> apply, std::function<void(const std::string&)> log,
              std::string refusedText);
  /// Only tests end a worker: it finishes what is queued, then its thread ends.
  ~powerWorker();

  /// Queues one command, waiting while all slots are taken.
  void send(bool on);
  std::size_t queued() const;

 private:
  void run();

  std::function<bool(bool)> apply_;
  std::function<void(const std::string&)> log_;
  std::string refusedText_;
  mutable std::mutex m_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<bool> queue_;
  bool ending_ = false;
  std::thread thread_;
};

/// Starts the process's power worker on the platform's switch and returns its sender.
std::function<void(bool)> newPower(std::function<void(const std::string&)> log);

// The platform's switch (platform/power_posix.cpp, platform/power_win32.cpp), called only
// from the power worker's thread.
bool keepSystemAwake(bool on);
// The log line for a switch the system refused.
extern const char* const powerRefusedText;

}  // namespace zelk
