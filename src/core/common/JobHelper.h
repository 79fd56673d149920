// Background jobs of the core: a job is a function run once, asynchronously, on a
// background thread of the platform. The core sees the interface and the static
// front; the application installs the implementation before the first job.
#pragma once

#include <functional>
#include <memory>

namespace sdk::common {

class IJobHelper {
 public:
  virtual ~IJobHelper() = default;
  // Queue the job for one asynchronous run and return at once.
  virtual void exec(std::function<void()> job) = 0;
  virtual void execZ(std::function<void()> job) = 0;
};

class JobHelper {
 public:
  // Hand a job to the installed helper. The job runs inside a guard that logs, at
  // level E, any exception escaping it. Returns false (and logs) when no helper is
  // installed or the job is empty; the job is then not run.
  static bool exec(std::function<void()> job);
  static bool execZ(std::function<void()> job);

  // Installs the process-wide helper (null uninstalls it).
  static void setJobHelper(std::shared_ptr<IJobHelper> helper);
  static std::shared_ptr<IJobHelper> getJobHelper();
};

}  // namespace sdk::common
