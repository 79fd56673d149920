/*
 * Makes players and hands them to one process-wide presenter, which is kept under a mutex so that
 * installing it and showing a player can happen on different threads.
 */
#include "app/media/mvMovieViewController.h"

#include <mutex>

namespace {
std::mutex gMutex;
mvMovieViewController::Presenter gPresenter;
}  // namespace

std::shared_ptr<mvMovieViewController> mvMovieViewController::movieViewControllerWithContentPathParameters(
    const std::string& path, const mvMovieParameters& parameters) {
  auto controller = std::make_shared<mvMovieViewController>(path, parameters);
  // Held weakly, as a strong pointer to itself would never let the controller go.
  controller->mSelf = controller;
  return controller;
}

double mvMovieViewController::parameter(const std::string& key, double fallback) const {
  auto it = mParameters.find(key);
  return it == mParameters.end() ? fallback : it->second;
}

bool mvMovieViewController::present() {
  Presenter presenter;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Copied so that the presenter runs without the lock and may itself call setPresenter().
    presenter = gPresenter;
  }
  std::shared_ptr<mvMovieViewController> self = mSelf.lock();
  return presenter && self && presenter(self);
}

void mvMovieViewController::setPresenter(Presenter presenter) {
  std::lock_guard<std::mutex> lock(gMutex);
  gPresenter = std::move(presenter);
}
