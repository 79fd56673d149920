// What the cloud configuration enabled for this run. Kept in memory only: every process starts
// with the station feature off until a cloud configuration reply turns it on.
#pragma once

#include <atomic>

class BWCloudConfig {
 public:
  static BWCloudConfig& defaultInstance();

  // Whether the station feature is offered (the reply's "sc_use").
  bool scEnable() const { return mScEnable.load(); }
  void setScEnable(bool enable) { mScEnable.store(enable); }

 private:
  // Written from the HTTP engines' completions and read by the screens.
  std::atomic<bool> mScEnable{false};
};
