#include "app/screens/music/BWMusicPlayerView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/cloud/BWAnalysiser.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/music/BWMusicTimeText.h"
#include "app/ui/base/BWScreenProfile.h"
#include "platform/audio/AudioFilePlayer.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Window.h"

namespace ui = platform::ui;

namespace {

BWMusicPlayer* gPlayerOverride = nullptr;

std::chrono::steady_clock::duration now() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      platform::dispatch::Dispatcher::shared()->clock()->now().time_since_epoch());
}

double nowSeconds() { return std::chrono::duration<double>(now()).count(); }

std::shared_ptr<ui::UiImage> namedOrNull(const std::string& name) {
  auto image = ui::UiImage::named(name);
  return image && !image->isPlaceholder() ? image : nullptr;
}

// Whether the dotted version compares above the other, part by part as numbers.
bool versionAbove(const std::string& version, const std::string& other) {
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    std::size_t at = 0;
    while (at <= v.size()) {
      const std::size_t dot = std::min(v.find('.', at), v.size());
      out.push_back(std::strtol(v.substr(at, dot - at).c_str(), nullptr, 10));
      at = dot + 1;
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
  };
  return parts(version) > parts(other);
}

}  // namespace

BWMusicPlayerView::BWMusicPlayerView() { setOutlet("musicPlayerView"); }

BWMusicPlayerView::~BWMusicPlayerView() {
  mProgressTimer.cancel();
  mRotation.cancel();
}

BWMusicPlayer& BWMusicPlayerView::musicPlayer() {
  return gPlayerOverride ? *gPlayerOverride : BWMusicPlayer::defaultMusicPlayer();
}

void BWMusicPlayerView::setMusicPlayerOverride(BWMusicPlayer* player) { gPlayerOverride = player; }

std::shared_ptr<BWMusicPlayerDelegate> BWMusicPlayerView::asDelegate() {
  return std::shared_ptr<BWMusicPlayerDelegate>(shared_from_this(), this);
}

std::string BWMusicPlayerView::artName(const std::string& phone, const std::string& tablet) const {
  return mPad ? tablet : phone;
}

void BWMusicPlayerView::setupArrays() {
  mPad = BWScreenProfile::isPad();
  if (mPad) {
    mCycleNormals = {"ic_pl_mode_cycle_ipad", "ic_pl_mode_list_ipad",
                     "ic_pl_mode_single_repeat_ipad", "ic_pl_mode_shuffle_ipad"};
    mCycleHighlights = {"ic_pl_mode_cycle_hi_ipad", "ic_pl_mode_list_hi_ipad",
                        "ic_pl_mode_single_repeat_hi_ipad", "ic_pl_mode_shuffle_ipad_hi"};
    mVolumeNames = {"ic_pl_volume_0_ipad", "ic_pl_volume_1_ipad", "ic_pl_volume_2_ipad"};
  } else {
    mCycleNormals = {"ic_pl_mode_cycle", "ic_pl_mode_list", "ic_pl_mode_single_repeat",
                     "ic_pl_mode_shuffle"};
    mCycleHighlights = {"ic_pl_mode_cycle_hi", "ic_pl_mode_list_hi", "ic_pl_mode_single_repeat_hi",
                        "ic_pl_mode_shuffle_hi"};
    mVolumeNames = {"ic_pl_volume_0", "ic_pl_volume_1", "ic_pl_volume_2"};
  }
  mCycleToasts = {BWKey("toast_cycle_mode_0"), BWKey("toast_cycle_mode_1"),
                  BWKey("toast_cycle_mode_2"), BWKey("toast_cycle_mode_3")};
}

void BWMusicPlayerView::initlize() {
  setupArrays();
  const double trackTop = mPad ? 14 : 7;
  if (auto slider = sliderProgress.lock()) {
    if (auto left = namedOrNull(artName("pl_process_left", "pl_process_left_ipad")))
      slider->setMinimumTrackImage(left->stretchable(2, trackTop));
    if (auto right = namedOrNull(artName("pl_process_right", "pl_process_right_ipad")))
      slider->setMaximumTrackImage(right->stretchable(2, trackTop));
    slider->setThumbImage(namedOrNull(artName("pl_process_btn", "pl_process_btn_ipad")));
    slider->setContinuous(false);
  }
  auto panel = pannelVolume.lock();
  if (panel) panel->setBackgroundPattern(namedOrNull(artName("pl_volume_bg", "pl_volume_bg_ipad")));

  // The gain slider takes the place of the marker.
  auto marker = sliderVolume.lock();
  auto gain = std::make_shared<ui::Slider>(marker ? marker->frame() : ui::Rect{});
  gain->setOutlet("volumeView");
  const double cap = mPad ? 10 : 5;
  if (auto low = namedOrNull(artName("pl_volume_left", "pl_volume_left_ipad")))
    gain->setMinimumTrackImage(low->stretchable(cap, cap));
  if (auto high = namedOrNull(artName("pl_volume_right", "pl_volume_right_ipad")))
    gain->setMaximumTrackImage(high->stretchable(cap, cap));
  if (versionAbove(BWScreenProfile::systemVersion(), "7.0"))
    gain->setThumbImage(namedOrNull(artName("pl_volume_btn", "pl_volume_btn_ipad")));
  gain->setValue(musicPlayer().gain());
  gain->addAction(ui::ValueChanged, [](ui::Control& sender) {
    musicPlayer().setVolume(static_cast<float>(static_cast<ui::Slider&>(sender).value()));
  });
  if (marker) {
    const ui::Point centre = marker->center();
    gain->sizeToFit();
    gain->setCenter(centre);
  }
  if (panel) panel->addSubview(gain);
  volumeView = gain;
  if (auto icon = imgVolume.lock()) {
    if (auto* parent = icon->superview()) parent->bringSubviewToFront(icon.get());
  }
  if (marker) marker->removeFromSuperview();
  sliderVolume.reset();

  // Previous, next and volume show their pictures; the signs of the interface file stay only
  // where a picture is missing.
  for (auto [slot, base] : {std::pair{&BWMusicPlayerView::btnBack, "ic_pl_prev"},
                            std::pair{&BWMusicPlayerView::btnForward, "ic_pl_next"},
                            std::pair{&BWMusicPlayerView::btnVolume, "ic_pl_volume"}}) {
    auto button = (this->*slot).lock();
    auto normal = namedOrNull(artName(base, std::string(base) + "_ipad"));
    if (!button || !normal) continue;
    button->setTitle("");
    button->setImage(normal, ui::StateNormal);
    button->setImage(
        namedOrNull(artName(std::string(base) + "_hi", std::string(base) + "_hi_ipad")),
        ui::StateHighlighted);
  }

  updateImgVolume(musicPlayer().gain());
  updateCycleMode();
}

void BWMusicPlayerView::viewWillAppear() {
  std::weak_ptr<ui::View> weak = weak_from_this();
  mGainObservation = musicPlayer().observeGain([weak](float volume) {
    auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock());
    if (!self) return;
    self->updateImgVolume(volume);
    if (auto slider = self->volumeView.lock(); slider && !slider->tracking())
      slider->setValue(volume);
  });
  musicPlayer().setDelegate(asDelegate());
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  mPlayingObserver = center.addObserver(
      BWMusicPlayer::kNotificationPlaying, [weak](const platform::notify::Notification&) {
        if (auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock()))
          self->updateBtnPlayAction();
      });
  // A song that opens ends a run of failures: the skip after an error goes on again.
  mLoadObserver = center.addObserver(
      BWMusicPlayer::kNotificationPlayNew, [weak](const platform::notify::Notification&) {
        if (auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock()))
          self->mFailedInRow = 0;
      });
}

void BWMusicPlayerView::viewDidAppear() {
  auto& player = musicPlayer();
  if (mMusicPlayList) {
    player.setPlayList(mMusicPlayList);
    // With a list of its own the panel always starts the list's current song from its start.
    if (player.isPlaying()) player.stop();
    if (mAutoPlay && !player.isPlaying()) player.play();
  }
  updateBtnPlayAction();
  mProgressTimer.cancel();
  mProgressRunning = true;
  std::weak_ptr<ui::View> weak = weak_from_this();
  // A repeating tick: each one schedules the next while the panel is shown.
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [weak, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
    auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock());
    auto again = weakTick.lock();
    if (!self || !again || !self->mProgressRunning) return;
    // While the disc turns its every second step shows the progress in the same frame: two
    // clocks out of step would draw the window half as often again.
    if (!self->mAnimating) self->updateProgress();
    self->mProgressTimer =
        BWThreadUtils::mainAfterRunDelayInSeconds([again] { (*again)(); }, kProgressInterval);
  };
  mProgressTimer =
      BWThreadUtils::mainAfterRunDelayInSeconds([tick] { (*tick)(); }, kProgressInterval);
}

void BWMusicPlayerView::viewWillDisappear() {
  auto& player = musicPlayer();
  if (player.delegate().get() == this) player.setDelegate({});
  mGainObservation.reset();
  mProgressRunning = false;
  mProgressTimer.cancel();
  mProgressTimer = {};
}

void BWMusicPlayerView::viewDidDisappear() {
  mPlayingObserver.reset();
  mLoadObserver.reset();
}

void BWMusicPlayerView::clickPlayAction() {
  auto& player = musicPlayer();
  if (player.isPlaying()) {
    player.pause();
  } else {
    player.play();
  }
  updateBtnPlayAction();
}

void BWMusicPlayerView::clickPlayBack() {
  musicPlayer().previous();
  BWAnalysiser::event("MusicPlayBack");
}

void BWMusicPlayerView::clickPlayNext() {
  musicPlayer().next();
  BWAnalysiser::event("MusicPlayForward");
}

void BWMusicPlayerView::clickCycleMode() {
  if (auto list = musicPlayer().playList()) {
    const int32_t mode = list->cycleMode();
    list->setCycleMode(mode >= BWMusicPlayList::kShuffle ? BWMusicPlayList::kCycle : mode + 1);
  }
  updateCycleMode();
  BWAnalysiser::event("MusicPlayCycle");
}

void BWMusicPlayerView::changeProgress() {
  if (auto slider = sliderProgress.lock()) musicPlayer().setCurrentTime(slider->value());
}

bool BWMusicPlayerView::isVolumeShowing() const {
  auto panel = pannelVolume.lock();
  const ui::View* host = panel ? panel->superview() : nullptr;
  return panel && host && panel->frame().minY() < host->bounds().size.height;
}

void BWMusicPlayerView::clickVolume() {
  auto panel = pannelVolume.lock();
  if (panel) {
    const double h = controlsHost().bounds().size.height;
    const double w = panel->bounds().size.width, ph = panel->bounds().size.height;
    std::weak_ptr<ui::View> weak = weak_from_this();
    if (panel->frame().minY() >= h) {
      mVolumeShown = true;
      ui::animate(
          0.25,
          [panel, w, h, ph] {
            panel->setFrame({0, h - ph, w, ph});
          },
          [weak](bool finished) {
            auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock());
            if (self && finished) self->wantHideVolume();
          },
          panel.get());
    } else {
      mVolumeShown = false;
      ui::animate(
          0.5,
          [panel, w, h, ph] {
            panel->setFrame({0, h, w, ph});
          },
          {}, panel.get());
    }
  }
  BWAnalysiser::event("MusicPlayVolume");
}

void BWMusicPlayerView::clickBackground() {
  if (isVolumeShowing()) clickVolume();
}

void BWMusicPlayerView::touchesEnded(const ui::Touch& t) {
  // A tap on the panel itself or on a view of it that is no control is a tap on its background.
  (void)t;
  clickBackground();
}

void BWMusicPlayerView::wantHideVolume() {
  mLastVolumeTime = nowSeconds();
  std::weak_ptr<ui::View> weak = weak_from_this();
  BWThreadUtils::mainAfterRunDelayInSeconds(
      [weak] {
        auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock());
        if (self && self->isVolumeShowing() &&
            nowSeconds() - self->mLastVolumeTime > kVolumeIdleBeforeHide) {
          self->clickVolume();
        }
      },
      kVolumeHideDelay);
}

void BWMusicPlayerView::updateBtnPlayAction() {
  const bool playing = musicPlayer().isPlaying();
  if (auto button = btnPlay.lock()) {
    const std::string base = playing ? "ic_pl_pause" : "ic_pl_play";
    button->setImage(namedOrNull(artName(base, base + "_ipad")), ui::StateNormal);
    button->setImage(namedOrNull(artName(base + "_hi", base + "_hi_ipad")), ui::StateHighlighted);
  }
  if (playing) {
    startRoteCover();
  } else {
    stopRoteCover();
  }
}

int BWMusicPlayerView::volumeLevel(float volume) {
  if (volume == 0.0f) return 0;
  return volume > 0.8f ? 2 : 1;
}

void BWMusicPlayerView::updateImgVolume(float volume) {
  if (auto icon = imgVolume.lock())
    icon->setImage(namedOrNull(mVolumeNames[static_cast<std::size_t>(volumeLevel(volume))]));
  if (isVolumeShowing()) wantHideVolume();
}

void BWMusicPlayerView::updateProgress() {
  auto& player = musicPlayer();
  if (!player.isPlaying()) return;
  const double now = player.currentTime();
  if (auto label = lblCurrentTime.lock()) label->setText(BWMusicTimeText(now));
  // A song whose tags gave no duration takes the one its file reports once it plays.
  if (auto slider = sliderProgress.lock(); slider && slider->maximumValue() <= 0) {
    const double duration = player.duration();
    if (std::isfinite(duration) && duration > 0) {
      slider->setMaximumValue(duration);
      if (auto label = lblEndTime.lock()) label->setText(BWMusicTimeText(duration));
    }
  }
  // The knob under the user's finger stays where the finger puts it.
  if (auto slider = sliderProgress.lock(); slider && !slider->tracking()) slider->setValue(now);
}

void BWMusicPlayerView::updateCycleMode() {
  const auto& list = musicPlayer().playList();
  const int32_t mode = list ? std::clamp(list->cycleMode(), 0, 3) : 0;
  const auto index = static_cast<std::size_t>(mode);
  if (auto button = btnCycle.lock()) {
    button->setImage(namedOrNull(mCycleNormals[index]), ui::StateNormal);
    button->setImage(namedOrNull(mCycleHighlights[index]), ui::StateHighlighted);
  }
  if (auto* host = window()) {
    ui::Toast::showAt(host, BWLocalizedString(mCycleToasts[index]), kToastSeconds,
                      ui::ToastPosition::Center);
  }
}

void BWMusicPlayerView::updateMusicInfo(const BWMediaItemPtr& item) {
  const double duration = item ? std::max(0.0, item->duration()) : 0.0;
  if (auto label = lblCurrentTime.lock()) label->setText("00:00");
  if (auto label = lblEndTime.lock()) label->setText(BWMusicTimeText(duration));
  if (auto cover = imgCover.lock()) {
    cover->setImage(toCoverImage(item ? item->thumbnail() : std::nullopt));
  }
  if (auto slider = sliderProgress.lock()) {
    slider->setMinimumValue(0);
    slider->setMaximumValue(std::isfinite(duration) ? duration : 0);
    slider->setValue(0);
  }
}

std::shared_ptr<ui::UiImage> BWMusicPlayerView::toCoverImage(
    const std::optional<platform::Image>& art) {
  auto disc = namedOrNull(artName("pl_disk", "pl_disk_ipad"));
  std::optional<platform::Image> artwork = art;
  if (!artwork || artwork->empty()) {
    auto placeholder = namedOrNull(artName("bg-pl_disk", "bg-pl_disk_ipad"));
    if (!placeholder) return disc;
    artwork = placeholder->image();
  }
  // Composing goes pixel by pixel and costs milliseconds: the same picture gives the same
  // cover, so songs without artwork (the placeholder) or a song shown again reuse the last one,
  // and a burst of skips does not compose a cover per song.
  // Kept for every panel (main thread only): the next panel shown starts with it too.
  static platform::Image sCoverSource, sCoverDisc;
  static std::shared_ptr<ui::UiImage> sCover;
  const platform::Image discImage = disc ? disc->image() : platform::Image();
  if (sCover && artwork->sameAs(sCoverSource) && discImage.sameAs(sCoverDisc)) return sCover;
  // Without the disc's picture the artwork stands alone, no larger than a disc would be.
  const double scale = disc ? disc->scale() : 2;
  const platform::Size pixels =
      disc ? platform::Size{double(disc->image().width()), double(disc->image().height())}
           : platform::Size{600, 600};
  // Artwork of any shape fills the round disc from its middle square (a strip is not
  // stretched over it); of any size it is brought down to the disc's pixels before it is
  // masked and drawn.
  platform::Image fitted = BWImage::imageFitSize(BWImage::imageSquare(*artwork), pixels);
  auto mask = namedOrNull(artName("pl_disk_mask", "pl_disk_mask_ipad"));
  platform::Image masked = mask ? BWImage::imageWithMask(fitted, mask->image()) : fitted;
  sCoverSource = *artwork;
  sCoverDisc = discImage;
  sCover = std::make_shared<ui::UiImage>(disc ? BWImage::imageWithImage(discImage, masked) : masked,
                                         disc ? "cover:" + disc->name() : "cover", scale);
  return sCover;
}

void BWMusicPlayerView::startRoteCover() {
  if (mAnimating) return;
  mAnimating = true;
  // A chain left from a stop and start within one step would turn the disc twice as fast.
  mRotation.cancel();
  mRotationNext = now();
  mRotationSteps = 0;
  doRoteCover();
}

void BWMusicPlayerView::stopRoteCover() {
  mAnimating = false;
  mRotation.cancel();
}

void BWMusicPlayerView::doRoteCover() {
  if (!mAnimating) return;
  if (auto cover = imgCover.lock())
    cover->setTransform(cover->transform().concat(ui::Transform::rotation(kRotationStep)));
  // Two steps make the progress's interval.
  if (++mRotationSteps % 2 == 0 && mProgressRunning) updateProgress();
  mRotationNext += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kRotationInterval));
  const double delay = std::max(0.0, std::chrono::duration<double>(mRotationNext - now()).count());
  std::weak_ptr<ui::View> weak = weak_from_this();
  mRotation = BWThreadUtils::mainAfterRunDelayInSeconds(
      [weak] {
        if (auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock()))
          self->doRoteCover();
      },
      delay);
}

void BWMusicPlayerView::musicPlayerWillPlay(BWMusicPlayer&, const BWMediaItemPtr& item) {
  updateMusicInfo(item);
}

void BWMusicPlayerView::musicPlayerPlayProgress(BWMusicPlayer&, const BWMediaItemPtr&,
                                                double seconds) {
  if (auto slider = sliderProgress.lock()) slider->setValue(seconds);
}

void BWMusicPlayerView::musicPlayerWithMediaWithError(BWMusicPlayer& player,
                                                      const BWMediaItemPtr& item,
                                                      const std::string& error) {
  // Without a sound output the next song would fail the same way: said once, and the list
  // is not walked.
  const bool noOutput = error == platform::audio::AudioFilePlayer::kNoSoundOutput;
  if (auto* host = window()) {
    ui::Toast::showAt(host, BWLocalizedString(noOutput ? kToastNoOutput : kToastNotOpen),
                      kToastSeconds, ui::ToastPosition::Bottom);
  }
  if (noOutput) return;
  const auto& list = player.playList();
  if (!list || list->cycleMode() == BWMusicPlayList::kSingle || list->size() < 2) return;
  // Once every song of the list failed in a row, stop: skipping on would toast forever.
  if (++mFailedInRow >= list->size()) return;
  skipAfterError(item);
}

void BWMusicPlayerView::skipAfterError(const BWMediaItemPtr& failed) {
  std::weak_ptr<ui::View> weak = weak_from_this();
  std::weak_ptr<BWMediaItem> weakItem = failed;
  BWThreadUtils::mainAfterRunDelayInSeconds(
      [weak, weakItem] {
        auto self = weak.lock();
        auto item = weakItem.lock();
        // Only while the failed song is still the current one: a song chosen meanwhile stays.
        if (!self || !item || musicPlayer().currentMusic() != item) return;
        musicPlayer().next();
      },
      kSkipAfterErrorDelay);
}
