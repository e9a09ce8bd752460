#pragma once
// What the keep-awake endpoint and main need of the keep-awake lease. The lease keeper
// implements it; FlagAwake is the stand-in that only remembers what was asked.

#include <atomic>

class Awake {
 public:
  virtual ~Awake() = default;
  /// Takes the lease, or renews it for a full lease from now.
  virtual void hold() = 0;
  /// Lets go at once.
  virtual void release() = 0;
  /// Whether the computer is held awake now.
  virtual bool isOn() = 0;
};

class FlagAwake final : public Awake {
 public:
  void hold() override { on_ = true; }
  void release() override { on_ = false; }
  bool isOn() override { return on_; }

 private:
  std::atomic<bool> on_{false};
};
