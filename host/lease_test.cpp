/*
 * Tests the keep-awake lease, the power worker and the platform switch. The lease tests drive a
 * keeper through leaseFixture, whose manualTimers stand in for real time, and compare the exact
 * on/off commands it sends. The worker tests put a recording callback where the system switch
 * would be and read the applied commands once the worker is destroyed. Two more tests use
 * newTimers() with real threads and delays. The last group calls keepSystemAwake with a shell
 * script placed first on PATH, so those tests change the process's environment and put it back.
 */
#include "lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

namespace zelk {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Timers on a clock the test moves by hand.
class manualTimers : public timerSource {
 public:
  struct pending {
    milliseconds due;
    std::function<void()> fire;
    bool stopped = false;
  };
  // Shares the pending record with the source, so stop() is seen by advance(). Destroying a handle
  // does not stop its timer.
  class handle : public timerHandle {
   public:
    explicit handle(std::shared_ptr<pending> p) : p_(std::move(p)) {}
    void stop() override { p_->stopped = true; }

   private:
    std::shared_ptr<pending> p_;
  };

  std::unique_ptr<timerHandle> after(milliseconds delay, std::function<void()> fire) override {
    auto p = std::make_shared<pending>(pending{now + delay, std::move(fire)});
    // Stopped and fired entries stay in the list, so made[0] is the first timer asked for and
    // made[1] the second; tests pick timers by that index.
    made.push_back(p);
    return std::make_unique<handle>(p);
  }

  // Moves the clock first, then runs what is due in the order the timers were made, not by due
  // time. A callback sees the final time, and a timer it starts counts from there.
  void advance(milliseconds by) {
    now += by;
    // An index, not an iterator: a callback may call after(), and push_back can then move the
    // vector's storage.
    for (std::size_t i = 0; i < made.size(); ++i) {
      auto p = made[i];
      if (!p->stopped && p->due <= now && p->fire) {
        // Cleared before the call, so a timer fires once even if its callback moves the clock
        // again.
        auto fire = std::move(p->fire);
        p->fire = nullptr;
        fire();
      }
    }
  }

  milliseconds now{0};
  std::vector<std::shared_ptr<pending>> made;
};

// sent is declared before k, so it outlives the keeper whose callback writes to it through this.
// The fixture keeps its own reference to the timers to move their clock.
struct leaseFixture {
  std::vector<bool> sent;
  std::shared_ptr<manualTimers> timers = std::make_shared<manualTimers>();
  keeper k{[this](bool on) { sent.push_back(on); }, 90s, timers};
};

// A value out of range is not clamped: 49 and 600001 both give 90 s. A leading plus is accepted,
// but spaces, exponents, units and numbers too large for 64 bits fall back to the default.
TEST(LeaseTime, ReadsMillisecondsWithinItsRange) {
  struct row {
    std::string value;
    milliseconds lease;
  };
  // environment value, lease
  const std::vector<row> rows = {
      {"49", 90s},  {"50", 50ms},     {"600000", 600000ms}, {"600001", 90s}, {"abc", 90s},
      {"", 90s},    {"+75", 75ms},    {"-100", 90s},        {" 100", 90s},   {"100 ", 90s},
      {"1e3", 90s}, {"99999999999999999999", 90s},          {"100ms", 90s},
  };
  for (const row& r : rows) EXPECT_EQ(leaseTime(r.value), r.lease) << '"' << r.value << '"';
}

TEST(Keeper, RenewalsSendNothingAndTheLeaseEndsAFullLeaseAfterTheLastHold) {
  leaseFixture f;
  f.k.hold();
  f.timers->advance(30s);
  f.k.hold();
  EXPECT_EQ(f.sent, (std::vector<bool>{true}));
  // The second hold came at 30 s, so the lease ends at 120 s. This step stops at 119.999 s, well
  // past the first timer's 90 s, which must not switch anything off.
  f.timers->advance(90s - 1ms);
  EXPECT_TRUE(f.k.isOn());
  f.timers->advance(1ms);
  EXPECT_FALSE(f.k.isOn());
  EXPECT_EQ(f.sent, (std::vector<bool>{true, false}));
}

TEST(Keeper, ReleaseLetsGoAtOnceAndItsTimerNeverSwitches) {
  leaseFixture f;
  f.k.hold();
  f.timers->advance(10s);
  f.k.release();
  EXPECT_FALSE(f.k.isOn());
  EXPECT_EQ(f.sent, (std::vector<bool>{true, false}));
  f.timers->advance(200s);
  EXPECT_EQ(f.sent, (std::vector<bool>{true, false}));
}

TEST(Keeper, ATimerOfAnOlderTurnChangesNothing) {
  leaseFixture f;
  f.k.hold();
  // The first lease's timer fires just as a new hold stops it.
  auto stale = f.timers->made[0]->fire;
  // The callback was copied beforehand, so it can still be run by hand after this hold replaces
  // its timer.
  f.k.hold();
  stale();
  EXPECT_TRUE(f.k.isOn());
  EXPECT_EQ(f.sent, (std::vector<bool>{true}));

  // After a release and a new hold, the old turn is stale too.
  f.k.release();
  f.k.hold();
  // made[1] belongs to the hold before the release; the hold just above made made[2].
  auto beforeRelease = f.timers->made[1]->fire;
  beforeRelease();
  EXPECT_TRUE(f.k.isOn());
  EXPECT_EQ(f.sent, (std::vector<bool>{true, false, true}));
}

TEST(Keeper, ReleaseWhileOffSendsNothing) {
  leaseFixture f;
  f.k.release();
  f.k.release();
  EXPECT_FALSE(f.k.isOn());
  EXPECT_TRUE(f.sent.empty());
  f.k.hold();
  f.timers->advance(90s);
  // The lease has already lapsed and sent false, so this release must add nothing.
  f.k.release();
  EXPECT_EQ(f.sent, (std::vector<bool>{true, false}));
}

// Collects a worker's log lines and lets the test wait for a number of them.
struct logLines {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
    cv.notify_all();
  }
  std::vector<std::string> waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(m);
    // The limit turns a missing line into a failed comparison instead of a hang.
    cv.wait_for(lock, 10s, [&] { return lines.size() >= n; });
    return lines;
  }
};

TEST(PowerWorker, CarriesCommandsOutInOrderAndLogsEach) {
  logLines log;
  std::vector<bool> applied;  // only the worker's thread writes it
  std::thread::id workerThread;
  std::atomic<bool> oneThread{true};
  auto timers = std::make_shared<manualTimers>();
  {
    powerWorker power(
        [&](bool on) {
          // A default thread id stands for no thread, so the first call records the worker's id
          // and later calls compare with it.
          if (workerThread == std::thread::id{}) workerThread = std::this_thread::get_id();
          if (workerThread != std::this_thread::get_id()) oneThread = false;
          applied.push_back(on);
          return applied.size() != 3;  // the system refuses the third switch
        },
        [&](const std::string& line) { log.add(line); }, "Windows did not change the sleep setting");
    keeper k([&](bool on) { power.send(on); }, 90s, timers);
    k.hold();
    // This hold only renews, so the worker gets four commands: true, false, true and, from the
    // lapse, false. The refused third one logs the refusal text in place of its usual line.
    k.hold();
    k.release();
    k.hold();
    timers->advance(90s);
    EXPECT_FALSE(k.isOn());
    EXPECT_EQ(log.waitFor(4), (std::vector<std::string>{
                                  "computer kept awake: true",
                                  "computer kept awake: false",
                                  "Windows did not change the sleep setting",
                                  "computer kept awake: false",
                              }));
  }
  EXPECT_EQ(applied, (std::vector<bool>{true, false, true, false}));
  EXPECT_TRUE(oneThread);
}

TEST(PowerWorker, ASenderWaitsForRoomAndNothingIsDropped) {
  std::promise<void> unblock;
  std::shared_future<void> gate = unblock.get_future().share();
  std::atomic<int> applied{0};
  logLines log;
  std::vector<bool> order;
  {
    powerWorker power(
        [&](bool on) {
          // Only the first command sees 0 and waits at the gate. Until it is let through, the
          // worker takes nothing more from the queue.
          if (applied++ == 0) gate.wait();
          order.push_back(on);
          return true;
        },
        [&](const std::string& line) { log.add(line); }, "refused");
    power.send(true);
    while (applied.load() == 0) std::this_thread::yield();  // the worker holds the first
    // The worker has already taken the first command out, so these eight fill all the slots:
    // queued() is 8 although nine were sent.
    for (int i = 0; i < 8; ++i) power.send(i % 2 == 0);
    EXPECT_EQ(power.queued(), 8u);
    // The tenth send may have to wait for a slot, so it needs its own thread; made here, it would
    // block before the gate is opened.
    std::thread late([&] { power.send(true); });
    unblock.set_value();
    late.join();
    log.waitFor(10);
  }
  EXPECT_EQ(order, (std::vector<bool>{true, true, false, true, false, true, false, true, false, true}));
}

TEST(Keeper, ManyTasksAtOnceStillSendAlternatingCommands) {
  std::mutex m;
  std::vector<bool> sent;
  {
    // The keeper holds the only reference, so its timer thread ends before it does.
    keeper k(
        [&](bool on) {
          std::lock_guard<std::mutex> lock(m);
          sent.push_back(on);
        },
        1ms, newTimers());
    std::vector<std::thread> tasks;
    for (int t = 0; t < 8; ++t)
      tasks.emplace_back([&k, t] {
        for (int i = 0; i < 500; ++i) (i + t) % 3 == 0 ? k.release() : k.hold();
      });
    for (auto& t : tasks) t.join();
    // Whatever order the tasks ended in, this leaves the keeper off, so the last command must be
    // false.
    k.release();
  }
  std::lock_guard<std::mutex> lock(m);
  ASSERT_FALSE(sent.empty());
  // Even positions must hold true and odd ones false; two equal neighbours would mean a command
  // was sent without a change of state.
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], i % 2 == 0) << i;
  EXPECT_FALSE(sent.back());
}

TEST(ThreadTimers, FireAfterTheirDelayUnlessStopped) {
  auto timers = newTimers();
  std::promise<void> fired, fence;
  std::atomic<bool> stoppedFired{false};
  auto stopped = timers->after(5ms, [&] { stoppedFired = true; });
  auto kept = timers->after(5ms, [&] { fired.set_value(); });
  // Due well after the stopped timer's 5 ms, so once it has fired the flag shows whether stop()
  // worked.
  auto last = timers->after(30ms, [&] { fence.set_value(); });
  stopped->stop();
  EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fence.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(stoppedFired);
}

// A stand-in for systemd-inhibit: it runs its command, or refuses when told to.
class inhibitorOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("zelk-inhibit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder goes first so the script is found before a real systemd-inhibit; the old entries
    // stay so the script's own commands are found.
    setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  void fake(const std::string& script) {
    auto path = dir / "systemd-inhibit";
    // The stream is a temporary, closed at the end of this statement, so the script is fully
    // written before it can be run.
    std::ofstream(path) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  int holders() {
    // Each running command records itself.
    int n = 0;
    // Signal 0 only asks whether the process exists. A child that has ended but was not waited for
    // still counts.
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".pid" && ::kill(std::stoi(e.path().stem().string()), 0) == 0) ++n;
    return n;
  }
  std::filesystem::path dir;
  std::string oldPath;
};

TEST_F(inhibitorOnPath, HoldsOneInhibitorWhileOnAndEndsItWhenOff) {
  // Checks its options, then records its pid and runs the command as the real one does.
  fake("[ \"$1 $2 $4\" = '--what=idle:sleep --who=Zelk Bot --mode=block' ] || exit 3\n"
       "shift 4\necho $$ > \"" + dir.string() + "/$$.pid\"\nexec \"$@\"\n");
  EXPECT_TRUE(keepSystemAwake(true));
  EXPECT_TRUE(keepSystemAwake(true));  // still held: no second inhibitor
  // The script's exec keeps its process id, so the recorded id is that of the running command.
  EXPECT_EQ(holders(), 1);
  EXPECT_TRUE(keepSystemAwake(false));
  EXPECT_EQ(holders(), 0);
  EXPECT_TRUE(keepSystemAwake(false));
}

TEST_F(inhibitorOnPath, TheInhibitorInheritsNothingButItsPipes) {
  // A file this process left open to children, as the server's sockets are.
  constexpr int leaked = 57;
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // A descriptor made by dup2 has no close-on-exec flag, so a child would inherit it unless the
  // switch prevents that.
  ASSERT_EQ(::dup2(fd, leaked), leaked);
  ::close(fd);
  fake("shift 4\n[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && exit 3\nexec \"$@\"\n");
  // If the descriptor were open in the child, the script would exit with 3 and this call would
  // return false.
  EXPECT_TRUE(keepSystemAwake(true));
  EXPECT_TRUE(keepSystemAwake(false));
  ::close(leaked);
}

TEST_F(inhibitorOnPath, ARefusedInhibitorIsReportedAsAFailure) {
  fake("echo 'Failed to inhibit: no bus' >&2\nexit 1\n");
  EXPECT_FALSE(keepSystemAwake(true));
  // Nothing is held after the refusal, so switching off still succeeds.
  EXPECT_TRUE(keepSystemAwake(false));
}

}  // namespace
}  // namespace zelk
