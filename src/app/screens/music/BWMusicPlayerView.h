// The control panel of the music player: a turning cover disc with the song's artwork, the
// elapsed and total time, a progress slider that seeks, back / play-pause / forward, a cycle
// button that steps through the play list's four modes (each announced by a toast), and a
// volume panel that slides in over the bottom edge with the player's gain slider and an icon
// of the gain's level.
//
// Its owner builds it from its interface file ("BWMusicPlayerView", "BWMusicPlayerView_ipad"),
// gives it a frame, calls `initlize` once, then the four appearance calls as its own screen
// appears and disappears. While shown it is the player's delegate. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/utils/BWLocalized.h"
#include "app/media/BWMusicPlayer.h"
#include "platform/dispatch/Task.h"
#include "platform/image/Image.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Slider.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"

class BWMusicPlayerView : public platform::ui::View, public BWMusicPlayerDelegate {
 public:
  static constexpr const char* kNibName = "BWMusicPlayerView";
  static constexpr const char* kToastNotOpen = BWKey("not_open");
  static constexpr const char* kToastNoOutput = BWKey("no_sound_output");
  static constexpr double kProgressInterval = 0.1;
  static constexpr double kRotationStep = 0.02;      // radians per step
  static constexpr double kRotationInterval = 0.05;  // seconds between steps
  // While the disc turns the progress rides on its every second step.
  static_assert(kProgressInterval == 2 * kRotationInterval,
                "the progress's interval is two steps of the disc");
  static constexpr double kVolumeHideDelay = 3.0;
  static constexpr double kVolumeIdleBeforeHide = 2.5;
  static constexpr double kSkipAfterErrorDelay = 2.0;
  static constexpr double kToastSeconds = 3.0;

  BWMusicPlayerView();
  ~BWMusicPlayerView() override;
  const char* className() const override { return "BWMusicPlayerView"; }

  // The player every panel drives: the process's one, or the one a test installs (null
  // restores the process's).
  static BWMusicPlayer& musicPlayer();
  static void setMusicPlayerOverride(BWMusicPlayer* player);

  void initlize();
  void setMusicPlayList(const BWMusicPlayListPtr& list) { mMusicPlayList = list; }
  const BWMusicPlayListPtr& musicPlayList() const { return mMusicPlayList; }
  void setAutoPlay(bool on) { mAutoPlay = on; }
  bool autoPlay() const { return mAutoPlay; }

  void viewWillAppear();
  void viewDidAppear();
  void viewWillDisappear();
  void viewDidDisappear();

  void clickPlayAction();
  void clickPlayBack();
  void clickPlayNext();
  void clickCycleMode();
  void changeProgress();
  void clickVolume();
  void clickBackground();
  bool isVolumeShowing() const;
  void wantHideVolume();

  void updateBtnPlayAction();
  void updateImgVolume(float volume);
  void updateProgress();
  void updateCycleMode();
  void updateMusicInfo(const BWMediaItemPtr& item);
  // The disc with the artwork masked into its middle; the placeholder artwork when there is
  // none; the bare disc when that is missing too.
  std::shared_ptr<platform::ui::UiImage> toCoverImage(const std::optional<platform::Image>& art);
  void startRoteCover();
  void stopRoteCover();
  bool animating() const { return mAnimating; }
  // The level the volume icon shows for a gain: 0 silent, 2 above 0.8, else 1.
  static int volumeLevel(float volume);

  // BWMusicPlayerDelegate
  void musicPlayerWillPlay(BWMusicPlayer& player, const BWMediaItemPtr& item) override;
  void musicPlayerWithMediaWithError(BWMusicPlayer& player, const BWMediaItemPtr& item,
                                     const std::string& error) override;
  void musicPlayerPlayProgress(BWMusicPlayer& player, const BWMediaItemPtr& item,
                               double seconds) override;

  void layoutSubviews() override;
  void touchesEnded(const platform::ui::Touch& t) override;
  // The view that holds the controls (the panel itself; a preview's inner view) and their
  // layout in an area of that size, below a band kept for its owner's labels.
  virtual platform::ui::View& controlsHost();
  void layoutControls(platform::ui::Size area, double topReserve);

  // Outlets (the panel's subviews hold them).
  std::weak_ptr<platform::ui::ImageView> imgCover, imgVolume;
  std::weak_ptr<platform::ui::Label> lblCurrentTime, lblEndTime;
  std::weak_ptr<platform::ui::Button> btnVolume, btnBack, btnPlay, btnForward, btnCycle;
  std::weak_ptr<platform::ui::Slider> sliderProgress;
  // Marks where the gain slider goes; removed at set-up.
  std::weak_ptr<platform::ui::View> sliderVolume;
  std::weak_ptr<platform::ui::View> pannelVolume;
  // The gain slider that replaced it (the volume panel holds it).
  std::weak_ptr<platform::ui::Slider> volumeView;

 private:
  void setupArrays();
  void doRoteCover();
  void skipAfterError(const BWMediaItemPtr& failed);
  std::shared_ptr<BWMusicPlayerDelegate> asDelegate();
  std::string artName(const std::string& phone, const std::string& tablet) const;

  BWMusicPlayListPtr mMusicPlayList;
  bool mAutoPlay = false;
  bool mPad = false;
  bool mAnimating = false;
  bool mVolumeShown = false;
  double mLastVolumeTime = 0;
  // Songs that failed to open in a row; reset by every song that opens.
  std::uint32_t mFailedInRow = 0;
  std::array<std::string, 4> mCycleNormals, mCycleHighlights, mCycleToasts;
  std::array<std::string, 3> mVolumeNames;
  platform::dispatch::DelayedCall mProgressTimer;
  bool mProgressRunning = false;
  platform::dispatch::DelayedCall mRotation;
  // Steps since the disc started turning; every second one shows the progress.
  std::uint64_t mRotationSteps = 0;
  // When the next step of the disc falls due: steps keep their pace on the clock however late
  // each one runs.
  std::chrono::steady_clock::duration mRotationNext{};
  std::shared_ptr<void> mGainObservation;
  platform::notify::Registration mPlayingObserver, mLoadObserver;
};

// Registers the panel's interface files (phone and tablet).
void BWRegisterMusicPlayerViewNib();
// Makes the panel's controls inside the host view (the panel or a view within it) and connects
// their outlets and actions.
void BWBuildMusicPlayerControls(const std::shared_ptr<BWMusicPlayerView>& panel,
                                platform::ui::View& host);
