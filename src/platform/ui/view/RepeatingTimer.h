// A call repeated on the main loop at a fixed interval for as long as the timer is held and
// running. Stopping (or destroying) the timer ends the calls at once; a call may stop or
// restart its own timer. Without an application nothing is scheduled.
#pragma once

#include <functional>
#include <memory>

namespace platform::ui {

class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  ~RepeatingTimer() { stop(); }
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // (Re)starts: the first call one interval from now.
  void start(double seconds, std::function<void()> call);
  void stop();
  bool running() const { return mState != nullptr; }
  double interval() const;

 private:
  struct State;
  static void schedule(const std::shared_ptr<State>& state);
  std::shared_ptr<State> mState;
};

}  // namespace platform::ui
