// What a screen calls of the application, kept as one table of calls for the process: the
// table's standard() until another is installed (tests install fakes, and put the standard
// back by installing it). Taken and installed from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

template <typename Services>
class BWScreenServices {
 public:
  Services get() {
    std::lock_guard lock(mMutex);
    if (!mServices) mServices = Services::standard();
    return *mServices;
  }
  void set(Services services) {
    std::lock_guard lock(mMutex);
    mServices = std::move(services);
  }

 private:
  std::mutex mMutex;
  std::optional<Services> mServices;
};
