/*
 * Holds a state on for a limited time and carries each change to the system on a separate thread.
 * keeper owns the state: hold starts a fresh timer, release or the timer's lapse ends it, and set
 * is called only when the state flips. Timers come from threadTimers, which runs their callbacks
 * on its own thread. newPower gives a function that fits keeper's set and queues each change for a
 * powerWorker, which applies them in order and logs the outcome.
 */
#include "lease.h"

#include <charconv>
#include <map>
#include <utility>

namespace zelk {

// Empty text, a bad number, trailing characters or a value outside 50 to 600000 gives the
// fallback: "+200" is 200 ms, while "200ms" and "49" both give 90000.
std::chrono::milliseconds leaseTime(std::string_view fromEnvironment) {
  constexpr std::chrono::milliseconds fallback{90000};
  long long ms = 0;
  const char* first = fromEnvironment.data();
  const char* last = first + fromEnvironment.size();
  if (first != last && *first == '+') ++first;  // a decimal integer may carry its sign
  auto [end, ec] = std::from_chars(first, last, ms);
  if (fromEnvironment.empty() || ec != std::errc{} || end != last) return fallback;
  if (ms < 50 || ms > 600000) return fallback;
  return std::chrono::milliseconds{ms};
}

namespace {

// All timers on one thread, earliest first.
class threadTimers : public timerSource, public std::enable_shared_from_this<threadTimers> {
 public:
  threadTimers() : thread_([this] { run(); }) {}

  ~threadTimers() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::unique_ptr<timerHandle> after(std::chrono::milliseconds delay,
                                     std::function<void()> fire) override {
    std::uint64_t id;
    {
      std::lock_guard<std::mutex> lock(m_);
      // The id makes keys unique, so two timers due at the same instant both stay in the map, and
      // it is what cancel looks for.
      id = ++lastId_;
      due_.emplace(std::make_pair(clock::now() + delay, id), std::move(fire));
    }
    changed_.notify_all();
    // The weak pointer lets a handle outlive the timers: stop then does nothing. It needs the
    // object to be owned by a shared_ptr, as newTimers arranges.
    return std::make_unique<handle>(weak_from_this(), id);
  }

 private:
  using clock = std::chrono::steady_clock;
  using key = std::pair<clock::time_point, std::uint64_t>;

  class handle : public timerHandle {
   public:
    handle(std::weak_ptr<threadTimers> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    void stop() override {
      if (auto owner = owner_.lock()) owner->cancel(id_);
    }

   private:
    std::weak_ptr<threadTimers> owner_;
    std::uint64_t id_;
  };

  // Removes only a timer still waiting. One that run has already taken out will fire all the same,
  // which is why lapse checks its turn.
  void cancel(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = due_.begin(); it != due_.end(); ++it) {
      if (it->first.second == id) {
        due_.erase(it);
        return;
      }
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!ending_) {
      if (due_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      // After any wake-up the loop looks at the map again, because an earlier timer may have been
      // added or this one cancelled.
      if (clock::now() < first->first.first) {
        changed_.wait_until(lock, first->first.first);
        continue;
      }
      std::function<void()> fire = std::move(first->second);
      due_.erase(first);
      // The callback takes locks of its own; never hold ours while it runs.
      lock.unlock();
      fire();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable changed_;
  std::map<key, std::function<void()>> due_;
  std::uint64_t lastId_ = 0;
  bool ending_ = false;
  // Declared last so that the mutex, condition and map exist before the thread starts using them.
  std::thread thread_;
};

}  // namespace

std::shared_ptr<timerSource> newTimers() { return std::make_shared<threadTimers>(); }

keeper::keeper(std::function<void(bool)> set, std::chrono::milliseconds lease,
               std::shared_ptr<timerSource> timers)
    : set(std::move(set)), lease(lease), timers(std::move(timers)) {}

keeper::~keeper() {
  std::lock_guard<std::mutex> lock(mu);
  if (timer) timer->stop();
}

void keeper::hold() {
  std::lock_guard<std::mutex> lock(mu);
  // Marks older timers as out of date: if the timer of turn 1 is already firing when a second hold
  // makes turn 2, its lapse finds 1 != 2 and leaves the state on.
  std::uint64_t mine = ++turn;
  if (timer) timer->stop();
  timer = timers->after(lease, [this, mine] { lapse(mine); });
  if (!on) {
    // set runs with mu held, which keeps its calls in the order of the changes; it must not call
    // back into this keeper, or it would deadlock.
    on = true;
    set(true);
  }
}

void keeper::release() {
  std::lock_guard<std::mutex> lock(mu);
  ++turn;
  if (timer) {
    timer->stop();
    timer.reset();
  }
  if (on) {
    on = false;
    set(false);
  }
}

void keeper::lapse(std::uint64_t forTurn) {
  std::lock_guard<std::mutex> lock(mu);
  // A newer hold or release since this timer was set wins.
  if (forTurn != turn || !on) return;
  timer.reset();
  on = false;
  set(false);
}

bool keeper::isOn() {
  std::lock_guard<std::mutex> lock(mu);
  return on;
}

powerWorker::powerWorker(std::function<bool(bool)> apply, std::function<void(const std::string&)> log,
                         std::string refusedText)
    : apply_(std::move(apply)),
      log_(std::move(log)),
      refusedText_(std::move(refusedText)),
      thread_([this] { run(); }) {}

powerWorker::~powerWorker() {
  {
    std::lock_guard<std::mutex> lock(m_);
    ending_ = true;
  }
  notEmpty_.notify_all();
  thread_.join();
}

void powerWorker::send(bool on) {
  std::unique_lock<std::mutex> lock(m_);
  // Blocks the caller while the queue is full, so no change is dropped.
  notFull_.wait(lock, [this] { return queue_.size() < slots; });
  queue_.push_back(on);
  notEmpty_.notify_one();
}

std::size_t powerWorker::queued() const {
  std::lock_guard<std::mutex> lock(m_);
  return queue_.size();
}

void powerWorker::run() {
  for (;;) {
    bool on;
    {
      std::unique_lock<std::mutex> lock(m_);
      notEmpty_.wait(lock, [this] { return !queue_.empty() || ending_; });
      // Reached with an empty queue only when ending, so changes already queued are still applied
      // before the thread stops.
      if (queue_.empty()) return;
      on = queue_.front();
      queue_.pop_front();
    }
    notFull_.notify_one();
    // Runs without the lock, so a slow system call does not hold up send while there is room.
    if (apply_(on))
      log_(std::string("computer kept awake: ") + (on ? "true" : "false"));
    else
      log_(refusedText_);
  }
}

std::function<void(bool)> newPower(std::function<void(const std::string&)> log) {
  // Lives until the process ends; nothing closes its queue.
  auto* worker = new powerWorker(keepSystemAwake, std::move(log), powerRefusedText);
  return [worker](bool on) { worker->send(on); };
}

}  // namespace zelk
