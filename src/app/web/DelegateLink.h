// How a web service tells its delegate what a client did: the delegate is held weakly, the
// call runs where the delegate's executor puts it (the main queue in the application; at once
// without one), and only when the delegate and the service both still live by then.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace web {

template <class Delegate, class Service>
class DelegateLink {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  using Call = std::function<void(Delegate&, Service&)>;

  void setDelegate(std::weak_ptr<Delegate> delegate) {
    std::lock_guard<std::mutex> guard(mLock);
    mDelegate = std::move(delegate);
  }
  void setExecutor(Executor executor) {
    std::lock_guard<std::mutex> guard(mLock);
    mExecutor = std::move(executor);
  }

  // Tells the delegate set now, on the executor set now.
  void tell(std::weak_ptr<Service> service, Call call) const {
    std::weak_ptr<Delegate> delegate;
    Executor executor;
    {
      std::lock_guard<std::mutex> guard(mLock);
      delegate = mDelegate;
      executor = mExecutor;
    }
    auto run = [delegate, service = std::move(service), call = std::move(call)]() {
      std::shared_ptr<Delegate> d = delegate.lock();
      std::shared_ptr<Service> s = service.lock();
      if (d && s) call(*d, *s);
    };
    if (executor) {
      executor(std::move(run));
    } else {
      run();
    }
  }

 private:
  mutable std::mutex mLock;
  std::weak_ptr<Delegate> mDelegate;
  Executor mExecutor;
};

}  // namespace web
