/*
 * Plays a movie or sound file full screen: an engine opens and decodes the file, and this screen
 * shows its pictures, clock and buttons. The engine reports through a listener whose callbacks
 * hold the screen weakly, and the buttons, slider and taps steer the engine in return. The decoder
 * may arrive before or after the view is loaded, so the picture view is set up by whichever of
 * loadView and setMovieDecoder comes second. A screen must be started before it appears, and
 * leaving it ends its engine. Pictures are requested from the decoder at the size they are drawn
 * at, so each layout or change of fit passes that size on.
 */
#include "app/screens/viewers/mvMoviePlayerController.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/draw/Bitmap.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"

namespace ui = platform::ui;

namespace {

// The duration a container reports when it does not know it.
constexpr float kUnknownDuration = 3.4028235e38f;

// Called back from the engine on the main loop: runs on the screen while it lives.
template <class F>
auto onScreen(const std::weak_ptr<ui::ViewController>& weak, F f) {
  // The lock keeps the screen alive until f returns, and once the screen is gone the callback does
  // nothing. The cast is unchecked: pass only weak pointers that come from an
  // mvMoviePlayerController. The arguments are generic, so one wrapper serves listener callbacks,
  // control actions and bar items alike.
  return [weak, f](auto&&... args) {
    if (auto self = weak.lock()) f(static_cast<mvMoviePlayerController&>(*self), args...);
  };
}

// Set at start-up, read on the main loop when a screen opens its file.
std::mutex gActiveMutex;
std::function<bool()> gActiveCheck;

}  // namespace

// Replaces the check for screens started from now on. Each start copies it under the same mutex,
// so a screen already started keeps the one it took.
void mvMoviePlayerController::setApplicationActiveCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(gActiveMutex);
  gActiveCheck = std::move(check);
}

// Creating and starting are two steps because start calls shared_from_this, which needs a
// shared_ptr to own the screen already; the constructor could not do it.
std::shared_ptr<mvMoviePlayerController>
mvMoviePlayerController::movieViewControllerWithContentPathParameters(
    const std::string& path, const mvMovieParameters& parameters, mvMoviePlayer::Options options) {
  auto screen = std::make_shared<mvMoviePlayerController>();
  screen->start(path, parameters, std::move(options));
  return screen;
}

// Starts the file before presenting, so the engine exists when viewDidAppear calls it. Opening
// goes on in parallel with the transition, and either may finish first.
std::shared_ptr<mvMoviePlayerController> mvMoviePlayerController::playVideoWithController(
    const std::string& path, const mvMovieParameters& parameters, ui::ViewController& presenting) {
  auto screen = movieViewControllerWithContentPathParameters(path, parameters);
  presenting.presentViewController(screen, true);
  return screen;
}

mvMoviePlayerController::mvMoviePlayerController() { sceneId = "mvMoviePlayerController"; }

// mPlayer is null if start never ran. When the screen was on show, viewWillDisappear has already
// called disappear, so the engine has to bear a second call. By now the weak pointers have
// expired, so whatever the engine reports while stopping is dropped.
mvMoviePlayerController::~mvMoviePlayerController() {
  // The engine may outlive the screen by a pending block: it stops playing and forgets the
  // listener's target (held weakly) either way.
  if (mPlayer) mPlayer->disappear();
}

// Builds the listener first, then hands it to the engine with the options, both moved. Call it
// once, right after the screen is created: the view's code uses mPlayer from the first appearance
// on.
void mvMoviePlayerController::start(const std::string& path, const mvMovieParameters& parameters,
                                    mvMoviePlayer::Options options) {
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  mvMoviePlayer::Listener listener;
  listener.opened =
      onScreen(weak, [](mvMoviePlayerController& s, const std::shared_ptr<mvMovieDecoder>& d) {
        s.setMovieDecoder(d);
      });
  listener.failed = onScreen(
      weak, [](mvMoviePlayerController& s, const mvMovieDecoderError& e) { s.decoderFailed(e); });
  listener.presentVideo =
      onScreen(weak, [](mvMoviePlayerController& s, const std::shared_ptr<mvVideoFrame>& f) {
        s.presentVideo(f);
      });
  listener.presentArtwork =
      onScreen(weak, [](mvMoviePlayerController& s, const std::shared_ptr<mvArtworkFrame>& f) {
        s.presentArtwork(f);
      });
  listener.updateHUD =
      onScreen(weak, [](mvMoviePlayerController& s, float p, float d) { s.updateHUD(p, d); });
  // The flag is ignored: updateBottomBar asks the engine itself, so the button follows the
  // engine's state at the time it is drawn.
  listener.playingChanged =
      onScreen(weak, [](mvMoviePlayerController& s, bool) { s.updateBottomBar(); });
  listener.bufferingChanged =
      onScreen(weak, [](mvMoviePlayerController& s, bool on) { s.setBuffering(on); });
  listener.alert = onScreen(weak, [](mvMoviePlayerController& s, const std::string& alertTitle,
                                     const std::string& message, const std::string& button) {
    s.showAlert(alertTitle, message, button);
  });
  // A check given by the caller wins over the one set for the application. The copy is taken under
  // the lock, so the engine can call it later without the mutex.
  if (!options.isActive) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    options.isActive = gActiveCheck;
  }
  mPlayer = mvMoviePlayer::movieViewControllerWithContentPathParameters(
      path, parameters, std::move(listener), std::move(options));
}

// ---- view ----

void mvMoviePlayerController::loadView() {
  auto root = std::make_shared<ui::LayoutView>(ui::Rect{0, 0, 320, 568});
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::black());
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // Every layout pass of the root view ends in layoutScreen, so a turned or resized window needs
  // no other code to place the parts.
  root->onLayout = onScreen(weak, [](mvMoviePlayerController& s) { s.layoutScreen(); });

  // A part of the screen: named by its outlet and put in its parent.
  auto add = [](ui::View& parent, const char* outlet, auto view) {
    view->setOutlet(outlet);
    parent.addSubview(view);
    return view;
  };
  auto indicator = add(*root, "activityIndicatorView", std::make_shared<ui::ActivityIndicator>());
  indicator->setFrame({0, 0, 37, 37});
  indicator->color = ui::Color::white();
  activityIndicatorView = indicator;

  auto top = add(*root, "topBar", std::make_shared<ui::Toolbar>());
  topBar = top;
  // Added after the top bar and so lies over it; layoutScreen ends it kActionWidth short of the
  // right edge to leave the open-in item uncovered.
  auto hud = add(*root, "topHUD", std::make_shared<ui::View>());
  topHUD = hud;
  bottomBar = add(*root, "bottomBar", std::make_shared<ui::Toolbar>());

  auto done = add(*hud, "doneButton", std::make_shared<ui::Button>());
  done->setTitle(BWLocalizedString("ok"));
  done->setTitleColor(ui::Color::black());
  done->setFont(platform::Font{"Sans", 18, false});
  done->addAction(ui::TouchUpInside, onScreen(weak, [](mvMoviePlayerController& s, ui::Control&) {
                    s.doneDidTouch();
                  }));
  doneButton = done;

  auto makeLabel = [&](const char* outlet, ui::TextAlignment alignment) {
    auto label = add(*hud, outlet, std::make_shared<ui::Label>());
    label->setTextAlignment(alignment);
    label->setTextColor(ui::Color::black());
    label->setFont(platform::Font{"Sans", 12, false});
    return label;
  };
  progressLabel = makeLabel("progressLabel", ui::TextAlignment::Right);
  auto slider = add(*hud, "progressSlider", std::make_shared<ui::Slider>());
  // Reports a value when the drag ends rather than all along it, so one drag asks the engine for
  // one seek.
  slider->setContinuous(false);
  progressSlider = slider;
  leftLabel = makeLabel("leftLabel", ui::TextAlignment::Left);

  top->setItems(
      {ui::BarButtonItem::make(ui::BarItemKind::FlexibleSpace),
       ui::BarButtonItem::make(ui::BarItemKind::Action, 0,
                               onScreen(weak, [](mvMoviePlayerController& s) { s.openIn(); }),
                               "openInButton")});
  // The view has to be set before the steps below: setupPresentView reads view(), and layoutScreen
  // returns at once while no view is loaded.
  setView(root);
  updateBottomBar();
  // The file may have opened before the view was loaded. setMovieDecoder then only kept the
  // decoder, and the picture view is made here; otherwise the time controls stay hidden until the
  // decoder comes.
  if (mDecoder) {
    setupPresentView();
  } else {
    showProgressControls(false);
  }
  layoutScreen();
}

// Places the parts from the root's bounds, skipping outlets that are not there: the picture view,
// for one, does not exist until the file has opened. The picture's frame is set before
// updatePictureSize, which reads its bounds.
void mvMoviePlayerController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  const double w = b.size.width, h = b.size.height;
  if (auto v = imageView.lock()) v->setFrame(b);
  if (auto v = activityIndicatorView.lock()) v->setCenter(b.center());
  if (auto v = topBar.lock()) v->setFrame({0, 0, w, kBarHeight});
  if (auto v = topHUD.lock()) v->setFrame({0, 0, std::max(0.0, w - kActionWidth), kBarHeight});
  if (auto v = bottomBar.lock()) v->setFrame({0, h - kBarHeight, w, kBarHeight});
  if (auto v = doneButton.lock()) v->setFrame({0, 1, 50, 50});
  layoutTimes();
  updatePictureSize();
}

// Used both to ask the decoder for pixels and to label the picture made from them, so the two
// agree: 640 pixels at scale 2 draw 320 wide. Without an application it is 1.
double mvMoviePlayerController::screenScale() {
  return ui::Application::current() ? ui::Application::current()->screen().scale : 1;
}

// Does nothing for a file without video or while a size is still zero, which also keeps the
// divisions below valid. It has to run after anything that changes the picture's bounds or content
// mode.
void mvMoviePlayerController::updatePictureSize() {
  auto picture = imageView.lock();
  if (!picture || !mDecoder || !mDecoder->validVideo()) return;
  // Pictures come from the decoder's queue at the size they are drawn at, in pixels, converted
  // there: drawing one is then a copy, and the main loop never scales a picture (a 1080p
  // picture scaled into a window at every frame costs it more than a frame's time). After a
  // switch between fitting and filling, the few pictures already queued are drawn scaled.
  const double scale = screenScale();
  const double w = picture->bounds().size.width * scale, h = picture->bounds().size.height * scale;
  const double fw = mDecoder->frameWidth(), fh = mDecoder->frameHeight();
  if (!(w > 0 && h > 0 && fw > 0 && fh > 0)) return;
  // Fitting takes the smaller ratio, filling the larger. A 1920x1080 video in a 320x568 view at
  // scale 2 has 640x1136 pixels to fill: fitting gives k = 1/3 and 640x360, filling gives k =
  // 1136/1080 and 2020x1136, with the sides cut off.
  const double k = picture->contentMode() == ui::ContentMode::AspectFill ? std::max(w / fw, h / fh)
                                                                         : std::min(w / fw, h / fh);
  // Rounding could bring the short side of a very long picture to 0, so each side is at least 1.
  mDecoder->setVideoFrameSize(static_cast<unsigned>(std::max(1L, std::lround(fw * k))),
                              static_cast<unsigned>(std::max(1L, std::lround(fh * k))));
}

// Runs at each layout and after each clock update, since the texts' widths decide where the slider
// begins and ends. At a width of 320 with short times, the slider begins at 46 + 50 + 4 = 100 and
// the remaining time at 228, which leaves the slider 228 - 5 - 100 = 123. With an unknown duration
// the label begins at 268 and the slider gets 163.
void mvMoviePlayerController::layoutTimes() {
  if (!isViewLoaded()) return;
  const double w = view()->bounds().size.width;
  auto textWidth = [](const std::shared_ptr<ui::Label>& label) {
    return label ? std::ceil(label->sizeThatFits({1e6, kBarHeight}).width) : 0.0;
  };
  // The elapsed time ends where the slider begins, 4 before it. A text wider than its 50
  // (hours) grows to the right, pushing the slider, rather than under "OK".
  auto progress = progressLabel.lock();
  const double progressWidth = std::max(50.0, textWidth(progress));
  if (progress) progress->setFrame({46, 1, progressWidth, 50});
  const double sliderX = 46 + progressWidth + 4;
  // The remaining time starts 5 after the slider; an unknown duration gives its room (but
  // for "∞", one glyph clear of the open-in artwork) to the slider. The frame reaches into the
  // top bar's right end, the text stops before the open-in item: a longer one (hours:
  // "-10:00:00") moves left, narrowing the slider.
  const double shift = mUnknownDuration ? 40 : 0;
  auto left = leftLabel.lock();
  const double limit = w - ui::Toolbar::kMargin - ui::Toolbar::kItemWidth;
  double leftX = w - 92 + shift;
  double leftWidth = 60 - shift;
  const double leftText = mUnknownDuration ? 0 : textWidth(left);
  // The text's own width counts here, not the frame's, because the frame may reach under the
  // open-in item while the text must not. The slider is placed last, from the corrected leftX.
  if (leftX + leftText > limit) {
    leftX = limit - leftText;
    leftWidth = leftText;
  }
  if (left) left->setFrame({leftX, 1, leftWidth, 50});
  if (auto v = progressSlider.lock())
    v->setFrame({sliderX, 2, std::max(0.0, leftX - 5 - sliderX), 50});
}

void mvMoviePlayerController::showProgressControls(bool show) {
  if (auto v = progressLabel.lock()) v->setHidden(!show);
  if (auto v = progressSlider.lock()) v->setHidden(!show);
  if (auto v = leftLabel.lock()) v->setHidden(!show);
}

// Rebuilds the whole row, as the middle item changes its kind and its outlet name between play and
// pause. Before the engine exists it shows play.
void mvMoviePlayerController::updateBottomBar() {
  auto bar = bottomBar.lock();
  if (!bar) return;
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  using ui::BarButtonItem;
  using ui::BarItemKind;
  const bool playing = mPlayer && mPlayer->playing();
  bar->setItems({
      BarButtonItem::make(BarItemKind::FlexibleSpace),
      BarButtonItem::make(BarItemKind::Rewind, 0,
                          onScreen(weak, [](mvMoviePlayerController& s) { s.rewindDidTouch(); }),
                          "rewindBtn"),
      BarButtonItem::make(BarItemKind::FixedSpace, 30),
      BarButtonItem::make(playing ? BarItemKind::Pause : BarItemKind::Play, 50,
                          onScreen(weak, [](mvMoviePlayerController& s) { s.playDidTouch(); }),
                          playing ? "pauseBtn" : "playBtn"),
      BarButtonItem::make(BarItemKind::FixedSpace, 30),
      BarButtonItem::make(BarItemKind::FastForward, 0,
                          onScreen(weak, [](mvMoviePlayerController& s) { s.forwardDidTouch(); }),
                          "fforwardBtn"),
      BarButtonItem::make(BarItemKind::FlexibleSpace),
  });
}

// ---- the decoder ----

void mvMoviePlayerController::setMovieDecoder(const std::shared_ptr<mvMovieDecoder>& decoder) {
  // Kept even when no view is loaded yet, because loadView looks at it to decide whether to set up
  // the picture.
  mDecoder = decoder;
  // Pictures go to an image view: in the drawing library's pixels, from the decoder.
  decoder->setupVideoFrameFormat(mvVideoFrameFormat::RGB32);
  if (!isViewLoaded()) return;
  setupPresentView();
  showProgressControls(true);
  auto indicator = activityIndicatorView.lock();
  // The engine plays now if the screen is on show (from where the file was left).
  if (indicator) indicator->stopAnimating();
}

void mvMoviePlayerController::decoderFailed(const mvMovieDecoderError& error) {
  // Set before the early return, so that a failure reported before the screen is on show still
  // keeps viewDidAppear from starting a spinner that nothing would stop.
  mFailed = true;
  if (!isViewLoaded() || !view()->window()) return;
  if (auto indicator = activityIndicatorView.lock()) indicator->stopAnimating();
  // mInterrupted is set once the screen begins to disappear: a failure that comes after that
  // raises no alert over the next screen.
  if (!mInterrupted) showAlert("Failure", error.message, "Close");
}

// Needs both a loaded view and mDecoder. It does its work once: when the picture view exists it
// returns, so the tap recognizers and the slider's action are not added twice.
void mvMoviePlayerController::setupPresentView() {
  auto root = view();
  if (imageView.lock()) return;
  auto picture = std::make_shared<ui::ImageView>(root->bounds());
  picture->setOutlet("imageView");
  picture->setBackgroundColor(ui::Color::black());
  picture->setContentMode(ui::ContentMode::AspectFit);
  picture->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  picture->setUserInteractionEnabled(true);
  // Index 0 puts the picture beneath the bars and the spinner, which were added earlier and have
  // to stay visible and touchable.
  root->insertSubview(picture, 0);
  root->setBackgroundColor(ui::Color::clear());
  // The outlet must be set before setupUserInteraction and layoutScreen, which both find the
  // picture through it.
  imageView = picture;
  if (mDecoder->validVideo()) {
    setupUserInteraction();
  } else {
    // A cover comes later and shows at its own size in the middle.
    picture->setContentMode(ui::ContentMode::Center);
  }
  mUnknownDuration = mDecoder->duration() == kUnknownDuration;
  auto slider = progressSlider.lock();
  // Without a duration a slider value cannot be turned into a position, so the slider gets no
  // action and the remaining time becomes a fixed sign that updateHUD leaves alone.
  if (mUnknownDuration) {
    if (auto label = leftLabel.lock()) {
      label->setText("\u221E");
      label->setFont(platform::Font{"Sans", 14, false});
    }
  } else if (slider) {
    slider->addAction(
        ui::ValueChanged,
        onScreen(std::weak_ptr<ui::ViewController>(shared_from_this()),
                 [](mvMoviePlayerController& s, ui::Control&) { s.progressDidChange(); }));
  }
  layoutScreen();
}

// Used for video only; a cover has no taps to zoom it or hide the bars. The handlers hold the
// screen weakly because the screen owns the recognizers, and a strong hold would keep both alive
// for good.
void mvMoviePlayerController::setupUserInteraction() {
  auto picture = imageView.lock();
  if (!picture) return;
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  mDoubleTap = std::make_shared<ui::TapGestureRecognizer>();
  mDoubleTap->numberOfTapsRequired = 2;
  mDoubleTap->setHandler([weak](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureState::Ended) return;
    auto self = weak.lock();
    if (!self) return;
    auto& screen = static_cast<mvMoviePlayerController&>(*self);
    if (auto v = screen.imageView.lock()) {
      v->setContentMode(v->contentMode() == ui::ContentMode::AspectFit
                            ? ui::ContentMode::AspectFill
                            : ui::ContentMode::AspectFit);
      // The other content mode needs another picture size, and changing the mode does not by
      // itself run layoutScreen.
      screen.updatePictureSize();
    }
  });
  mSingleTap = std::make_shared<ui::TapGestureRecognizer>();
  mSingleTap->numberOfTapsRequired = 1;
  // Without this the first tap of a double tap would also toggle the bars. The price is that a
  // single tap acts only once a second one has failed to come.
  mSingleTap->requireGestureRecognizerToFail(mDoubleTap);
  mSingleTap->setHandler([weak](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureState::Ended) return;
    if (auto self = weak.lock()) {
      auto& screen = static_cast<mvMoviePlayerController&>(*self);
      // Passing the hidden state as the wish to show makes this a toggle: hidden bars (true) are
      // shown, visible ones (false) are hidden.
      screen.showHUD(screen.hiddenHUD());
    }
  });
  picture->addGestureRecognizer(mDoubleTap);
  picture->addGestureRecognizer(mSingleTap);
}

// ---- appearing ----

void mvMoviePlayerController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  mAppeared = true;
  // Read before showHUD, which overwrites the application's setting; viewWillDisappear puts this
  // value back.
  if (auto* app = ui::Application::current()) mSavedIdleTimer = app->idleTimerDisabled();
  showHUD(true);
  // Plays now, or once the file opened.
  mPlayer->appear();
  if (!mDecoder && !mFailed) {
    if (auto indicator = activityIndicatorView.lock()) indicator->startAnimating();
  }
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // The observer lasts as long as mResignActive holds it, from appearing until viewWillDisappear
  // resets it.
  mResignActive = platform::notify::NotificationCenter::defaultCenter().addObserver(
      kAppWillResignActive, [weak](const platform::notify::Notification&) {
        if (auto self = weak.lock()) {
          static_cast<mvMoviePlayerController&>(*self).applicationWillResignActive();
        }
      });
}

void mvMoviePlayerController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Dropped first, so that losing the foreground can no longer call showHUD and change the idle
  // timer restored below.
  mResignActive.reset();
  if (auto indicator = activityIndicatorView.lock()) indicator->stopAnimating();
  mAppeared = false;
  // Set before the engine is stopped, so that an error reported from then on stays silent in
  // decoderFailed.
  mInterrupted = true;
  // Pauses, keeps or clears the file's resume position, and ends the engine for good.
  mPlayer->disappear();
  if (auto* app = ui::Application::current()) app->setIdleTimerDisabled(mSavedIdleTimer);
}

void mvMoviePlayerController::didReceiveMemoryWarning() {
  ui::ViewController::didReceiveMemoryWarning();
  mPlayer->didReceiveMemoryWarning();
}

// Shows the bars as well as pausing, so the user comes back to a paused picture with the play
// button in view, and the idle timer is enabled again.
void mvMoviePlayerController::applicationWillResignActive() {
  showHUD(true);
  mPlayer->pause();
}

// ---- actions ----

void mvMoviePlayerController::doneDidTouch() {
  if (presentingViewController() || !navigationController()) {
    dismissViewController(true);
  } else {
    navigationController()->popViewController(true);
  }
}

// The path comes from the decoder, so the item does nothing until the file has opened.
void mvMoviePlayerController::openIn() {
  if (mDecoder) BWUtils::openFileByOtherAppWithFilePath(mDecoder->path());
}

// Does not touch the button: the engine reports the change through playingChanged, which redraws
// the bottom bar.
void mvMoviePlayerController::playDidTouch() {
  if (mPlayer->playing()) {
    mPlayer->pause();
  } else {
    mPlayer->play();
  }
}

// Counts from the engine's position, not from the slider, so it works for an unknown duration too,
// where the slider stays at 0.
void mvMoviePlayerController::forwardDidTouch() {
  mPlayer->setMoviePosition(mPlayer->moviePosition() + 10);
}

void mvMoviePlayerController::rewindDidTouch() {
  mPlayer->setMoviePosition(mPlayer->moviePosition() - 10);
}

void mvMoviePlayerController::progressDidChange() {
  auto slider = progressSlider.lock();
  if (!slider || !mDecoder) return;
  // The slider holds a fraction of the whole, as updateHUD sets it: 0.25 of a duration of 120
  // seeks to 30.
  mPlayer->setMoviePosition(slider->value() * mDecoder->duration());
}

// ---- the display ----

void mvMoviePlayerController::updateHUD(float position, float duration) {
  // A clock or a duration that is not a number (or a duration of 0) shows as 0.
  if (!std::isfinite(position)) position = 0;
  // The value for an unknown duration is the largest finite float, so isfinite accepts it and it
  // needs a comparison of its own. A duration that is not a number counts as known here and is
  // turned into 0 below.
  const bool known = duration != kUnknownDuration;
  // Moved only in the normal state, so the clock does not pull the thumb away from a finger that
  // is dragging it. At position 30 of 120 it stands at 0.25 and the remaining time is 90.
  if (auto slider = progressSlider.lock(); slider && slider->state() == ui::StateNormal) {
    // No fraction of a whole that is unknown, zero or not a number.
    slider->setValue(known && duration > 0 && std::isfinite(duration) ? position / duration : 0);
  }
  if (auto label = progressLabel.lock()) label->setText(mvMoviePlayer::formatTime(position, false));
  if (known) {
    if (auto label = leftLabel.lock()) {
      const float left = std::isfinite(duration) ? duration - position : 0;
      label->setText(mvMoviePlayer::formatTime(left, true));
    }
  }
  // The new texts may be wider or narrower than the old ones, for instance when the hours appear.
  layoutTimes();
}

// Fades the three bars together and ties the idle timer to them: with the bars hidden the display
// is kept awake for watching, with them shown it may sleep.
void mvMoviePlayerController::showHUD(bool show) {
  mHiddenHUD = !show;
  if (auto* app = ui::Application::current()) app->setIdleTimerDisabled(mHiddenHUD);
  const double alpha = show ? 1 : 0;
  auto top = topBar.lock();
  auto hud = topHUD.lock();
  auto bottom = bottomBar.lock();
  ui::animate(kFadeDuration, [&] {
    if (top) top->setAlpha(alpha);
    if (hud) hud->setAlpha(alpha);
    if (bottom) bottom->setAlpha(alpha);
  });
}

void mvMoviePlayerController::presentVideo(const std::shared_ptr<mvVideoFrame>& frame) {
  auto picture = imageView.lock();
  // The format decides the cast below, which is unchecked, so a frame in another format is
  // dropped.
  if (!picture || frame->format() != mvVideoFrameFormat::RGB32) return;
  const auto& drawn = static_cast<const mvVideoFrameRGB32&>(*frame);
  // The bitmap reads linesize bytes for each row straight from the frame, so a buffer shorter than
  // that is refused. The product is taken in size_t so that it does not overflow a narrower type.
  if (drawn.pixels.size() < static_cast<size_t>(drawn.linesize) * drawn.height) return;
  // Drawn from the decoder's rows as they are, no copy: the picture holds the frame.
  ui::Bitmap pixels = ui::Bitmap::opaqueFrom(drawn.pixels.data(), static_cast<int>(drawn.width),
                                             static_cast<int>(drawn.height),
                                             static_cast<int>(drawn.linesize), frame);
  if (pixels.empty()) return;
  picture->setImage(std::make_shared<ui::UiImage>(std::move(pixels), std::string(), screenScale()));
}

// The cover arrives as encoded image data. If it cannot be decoded, the view keeps what it shows.
void mvMoviePlayerController::presentArtwork(const std::shared_ptr<mvArtworkFrame>& frame) {
  auto picture = imageView.lock();
  if (!picture) return;
  if (auto image = ui::UiImage::fromData(frame->picture)) picture->setImage(image);
}

// Shares the spinner with the opening of the file; viewDidAppear starts it there, and
// setMovieDecoder or decoderFailed stops it.
void mvMoviePlayerController::setBuffering(bool on) {
  auto indicator = activityIndicatorView.lock();
  if (!indicator) return;
  if (on) {
    indicator->startAnimating();
  } else {
    indicator->stopAnimating();
  }
}

// Localizes the three texts itself, so callers pass them unlocalized. The button has no action of
// its own: the player's screen stays open behind the alert until the user leaves it.
void mvMoviePlayerController::showAlert(const std::string& alertTitle, const std::string& message,
                                        const std::string& button) {
  auto alert =
      std::make_shared<ui::Alert>(BWLocalizedString(alertTitle), BWLocalizedString(message));
  alert->addAction({BWLocalizedString(button), ui::AlertActionStyle::Cancel, {}});
  alert->show();
}
