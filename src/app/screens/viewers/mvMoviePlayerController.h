// The full-screen video player: one screen for one file, presented modally. It hosts the
// playing engine (mvMoviePlayer) and shows its pictures under a heads-up display: a top bar
// with "OK", the elapsed time, a progress slider, the remaining time and the open-in item,
// and a bottom bar with rewind, play or pause, and fast-forward. A single tap on the picture
// shows or hides the display (the idle timer is off exactly while it is hidden), a double tap
// switches between fitting and filling the screen. A file without a picture shows its cover.
//
// Everything here runs on the main loop; the engine calls back through its listener, which
// holds this screen weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/media/mvMoviePlayer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Slider.h"
#include "platform/ui/controls/TapGesture.h"
#include "platform/ui/controls/Toolbar.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/ImageView.h"

class mvMoviePlayerController : public platform::ui::ViewController {
 public:
  // The bars' height and the width the top display leaves to the open-in item.
  static constexpr double kBarHeight = 50;
  static constexpr double kActionWidth = 60;
  static constexpr double kFadeDuration = 0.2;

  // Activates the audio output and starts opening the file (options: the engine's, for
  // tests; the shared dispatcher and audio output when empty).
  static std::shared_ptr<mvMoviePlayerController> movieViewControllerWithContentPathParameters(
      const std::string& path, const mvMovieParameters& parameters,
      mvMoviePlayer::Options options = {});
  // Presents the player for the file modally from the screen, animated.
  static std::shared_ptr<mvMoviePlayerController> playVideoWithController(
      const std::string& path, const mvMovieParameters& parameters,
      platform::ui::ViewController& presenting);

  // Whether the application is active, for the players the screen makes without one of their
  // own: installed by the application at start-up (none: always active).
  static void setApplicationActiveCheck(std::function<bool()> check);

  mvMoviePlayerController();
  ~mvMoviePlayerController() override;
  const char* className() const override { return "mvMoviePlayerController"; }

  void loadView() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;

  // The actions of the display.
  void doneDidTouch();
  void openIn();
  void playDidTouch();
  void forwardDidTouch();
  void rewindDidTouch();
  void progressDidChange();
  // Notification observed (posted by the application delegate): the application leaves the
  // active state.
  static constexpr const char* kAppWillResignActive = "App.Will.Resign.Active";
  // The application leaves the active state: the display shows and playing pauses.
  void applicationWillResignActive();

  void showHUD(bool show);
  bool hiddenHUD() const { return mHiddenHUD; }
  const std::shared_ptr<mvMoviePlayer>& player() const { return mPlayer; }

  std::weak_ptr<platform::ui::ImageView> imageView;
  std::weak_ptr<platform::ui::Toolbar> topBar;
  std::weak_ptr<platform::ui::View> topHUD;
  std::weak_ptr<platform::ui::Toolbar> bottomBar;
  std::weak_ptr<platform::ui::Button> doneButton;
  std::weak_ptr<platform::ui::Label> progressLabel;
  std::weak_ptr<platform::ui::Slider> progressSlider;
  std::weak_ptr<platform::ui::Label> leftLabel;
  std::weak_ptr<platform::ui::ActivityIndicator> activityIndicatorView;

 private:
  void start(const std::string& path, const mvMovieParameters& parameters,
             mvMoviePlayer::Options options);
  void layoutScreen();
  // The time labels and the slider between them, from the texts' widths.
  void layoutTimes();
  // The size the decoder converts pictures to: the size they are drawn at in the picture view.
  void updatePictureSize();
  static double screenScale();
  void setMovieDecoder(const std::shared_ptr<mvMovieDecoder>& decoder);
  void decoderFailed(const mvMovieDecoderError& error);
  void setupPresentView();
  void setupUserInteraction();
  void showProgressControls(bool show);
  void updateBottomBar();
  void updateHUD(float position, float duration);
  void presentVideo(const std::shared_ptr<mvVideoFrame>& frame);
  void presentArtwork(const std::shared_ptr<mvArtworkFrame>& frame);
  void setBuffering(bool on);
  void showAlert(const std::string& alertTitle, const std::string& message,
                 const std::string& button);

  std::shared_ptr<mvMoviePlayer> mPlayer;
  std::shared_ptr<mvMovieDecoder> mDecoder;  // once the file opened
  bool mFailed = false;
  bool mUnknownDuration = false;
  bool mHiddenHUD = false;
  bool mSavedIdleTimer = false;
  bool mAppeared = false;
  bool mInterrupted = false;
  std::shared_ptr<platform::ui::TapGestureRecognizer> mSingleTap;
  std::shared_ptr<platform::ui::TapGestureRecognizer> mDoubleTap;
  platform::notify::Registration mResignActive;
};
