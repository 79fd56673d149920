// The core's background jobs on the platform's global pool: each job runs once,
// asynchronously, on a pool thread, several at once.
#pragma once

#include <functional>
#include <memory>

#include "core/common/JobHelper.h"

namespace platform::dispatch {
class Dispatcher;
}

namespace app {

class JobHelperImpl : public sdk::common::IJobHelper {
 public:
  // Runs jobs on the process-wide dispatcher's global pool (looked up at each job).
  JobHelperImpl();
  // Runs jobs on the given dispatcher's global pool.
  explicit JobHelperImpl(std::shared_ptr<platform::dispatch::Dispatcher> dispatcher);
  ~JobHelperImpl() override;

  void exec(std::function<void()> job) override;
  void execZ(std::function<void()> job) override;

 private:
  void queue(std::function<void()> job);
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
};

}  // namespace app
