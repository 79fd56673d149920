/*
 * Routes a movie's pictures to an OpenGL view and its sound to the shared audio output. An
 * optional prepareFor keeps a preparation handle, then open sizes and makes the view that render
 * feeds and snapshotPng reads. Without a view, render does nothing and snapshotPng returns false.
 */
#include "app/media/mvMovieOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/audio/mvAudioManager.h"
#include "platform/http/HttpUtil.h"
#include "platform/media/mvMovieGLView.h"

namespace {

// The largest view made for a picture; larger pictures are fitted into it.
constexpr int kMaxViewWidth = 1280;
constexpr int kMaxViewHeight = 720;

bool haveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as no display.
  return (x11 && *x11) || (wayland && *wayland);
}

// The view's size: the upright picture, fitted into the largest view.
std::pair<int, int> viewSize(const mvMovieDecoder& decoder) {
  // At least 1 each way, so a file without a picture cannot cause a division by zero below.
  double width = std::max(1u, decoder.frameWidth());
  double height = std::max(1u, decoder.frameHeight());
  if (decoder.rotation() == 90 || decoder.rotation() == 270) std::swap(width, height);
  // The 1.0 keeps small pictures from being enlarged; 1920x1080 scales by 2/3 to 1280x720.
  const double scale = std::min({1.0, kMaxViewWidth / width, kMaxViewHeight / height});
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

}  // namespace

// Defined here, where mvMovieGLView is complete: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
mvMovieOutput::mvMovieOutput() = default;
mvMovieOutput::~mvMovieOutput() = default;

void mvMovieOutput::activateAudio() {
  mvAudioManager& output = mvAudioManager::audioManager();
  if (output.activateAudioSession() || std::getenv("SDL_AUDIODRIVER")) return;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  output.activateAudioSession();
}

void mvMovieOutput::prepareFor(const std::string& path) {
  if (mPrepared || mView) return;
  // rfind from position 0 is a prefix test.
  if (platform::http::contentTypeForPath(path).rfind("video/", 0) != 0) return;
  mPrepared = mvMovieGLView::prepare();
}

bool mvMovieOutput::open(const std::shared_ptr<mvMovieDecoder>& decoder) {
  const auto [width, height] = viewSize(*decoder);
  mView = mvMovieGLView::initWithFrameDecoder(width, height, decoder, haveDisplay());
  if (!mView) decoder->setupVideoFrameFormat(mvVideoFrameFormat::RGB);
  return mView != nullptr;
}

void mvMovieOutput::render(const std::shared_ptr<mvVideoFrame>& frame) {
  if (mView) mView->render(frame);
}

bool mvMovieOutput::snapshotPng(const std::string& file) const {
  std::optional<platform::Image> shot = mView ? mView->snapshot() : std::nullopt;
  return shot && shot->savePng(file);
}

void mvMovieOutput::close() {
  // With both empty, prepareFor can prepare again.
  mView.reset();
  mPrepared.reset();
}
