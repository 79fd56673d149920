/*
 * Puts the player panel's controls on a card and ties a title and a tick toggle to the song the
 * player holds. A change of song comes in from the player's observation and goes through
 * changeMedia, which moves the tick subscription to the new song and ends in updateButton, which
 * redraws toggle and title. A tap on the toggle changes the song's tick; the picture follows when
 * that subscription reports back. Entering a window runs the inherited appearance calls and
 * leaving it runs their counterparts, so closeMe just stops the player and removes the view.
 */
#include "app/screens/music/BWMusicPreviewView.h"

#include <algorithm>

#include "app/screens/picker/BWPickMusicTableView.h"
#include "app/ui/base/BWScreenProfile.h"
#include "core/common/DisplayText.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kCardWidth = 480;
constexpr double kCardHeight = 460;
constexpr double kCardHeightPad = 640;
constexpr double kHeaderHeight = 48;
}  // namespace

// The callback keeps a bare this, because no shared_ptr owns the object while it is being
// constructed and weak_from_this would be empty. The handle must therefore go before the preview
// does.
BWMusicPreviewView::BWMusicPreviewView() {
  setOutlet("musicPreviewView");
  // The song shown follows the player for the whole life of the preview.
  mCurrentMusicObservation = musicPlayer().observeCurrentMusic([this](const BWMediaItemPtr& item) {
    changeMedia(item);
    updateButton();
  });
}

// The handles go first, while the members the callbacks touch still exist.
BWMusicPreviewView::~BWMusicPreviewView() {
  mCurrentMusicObservation.reset();
  mSelectionObservation.reset();
}

ui::View& BWMusicPreviewView::controlsHost() {
  auto inner = mPlayerView.lock();
  return inner ? *inner : static_cast<ui::View&>(*this);
}

// mAppeared pairs the calls: a move straight from one window to another neither restarts the
// player nor repeats the appearance.
void BWMusicPreviewView::didMoveToWindow() {
  if (window()) {
    if (mAppeared) return;
    mAppeared = true;
    viewWillAppear();
    viewDidAppear();
    changeMedia(musicPlayer().currentMusic());
  } else {
    if (!mAppeared) return;
    mAppeared = false;
    viewWillDisappear();
    viewDidDisappear();
    changeMedia(nullptr);
  }
}

void BWMusicPreviewView::changeMedia(const BWMediaItemPtr& item) {
  // The old song's subscription is dropped before the new song is stored, so the toggle follows
  // one song at a time. A null item leaves no subscription, an unticked toggle and an empty title.
  mSelectionObservation.reset();
  mCurrentMedia = item;
  if (item) {
    std::weak_ptr<ui::View> weak = weak_from_this();
    mSelectionObservation = item->observeSelectedForUi([weak](bool) {
      if (auto self = std::static_pointer_cast<BWMusicPreviewView>(weak.lock()))
        self->updateButton();
    });
  }
  updateButton();
}

void BWMusicPreviewView::updateButton() {
  const bool on = mCurrentMedia && mCurrentMedia->selectedForUi();
  if (auto toggle = selected.lock())
    toggle->setImage(ui::UiImage::named(on ? kToggleOn : kToggleOff));
  std::string text;
  if (mCurrentMedia) {
    const auto title = mCurrentMedia->name();
    const auto artist = mCurrentMedia->artist();
    if (title) text += *title;
    if (title && artist) text += "--";
    if (artist) text += *artist;
  }
  // Titles and artists come from the songs' tags: shown escaped.
  if (auto label = name.lock()) label->setText(sdk::common::escapeForDisplay(text));
}

void BWMusicPreviewView::selectChange() {
  if (!mCurrentMedia) return;
  // Setting the tick can run observers; this copy keeps the song alive should one of them change
  // mCurrentMedia.
  const BWMediaItemPtr song = mCurrentMedia;
  const bool tick = !song->selectedForUi();
  // The table ticks every row of the song in its open groups and counts each changed row once.
  if (auto table = mMusicTableView.lock()) {
    table->setSelectedFromPreview(song, tick);
  } else {
    song->setSelectedForUi(tick);
  }
}

// The captured self keeps the preview alive until the completion has run. The card's centre goes
// to one and a half heights: in a 568 high window that is 852, and a 460 high card then starts at
// 622, below the edge.
void BWMusicPreviewView::closeMe() {
  const ui::Rect f = frame();
  auto self = std::static_pointer_cast<BWMusicPreviewView>(shared_from_this());
  auto inner = mPlayerView.lock();
  ui::animate(
      kCloseDuration,
      [self, inner, f] {
        self->setAlpha(0);
        if (inner) inner->setCenter({f.size.width * 0.5, f.size.height * 1.5});
      },
      [self](bool) {
        musicPlayer().stop();
        self->removeFromSuperview();
      });
}

void BWMusicPreviewView::layoutSubviews() {
  const ui::Size size = bounds().size;
  auto inner = mPlayerView.lock();
  if (!inner) {
    layoutControls(size, kHeaderHeight);
    return;
  }
  const bool pad = BWScreenProfile::isPad();
  // A phone's card is at most 480 wide, a tablet's 624 (480 * 1.3); a narrower window, such as
  // 320, gives its own width.
  const double w = std::min(size.width, kCardWidth * (pad ? 1.3 : 1.0));
  const double h = std::min(size.height, pad ? kCardHeightPad : kCardHeight);
  inner->setBounds({0, 0, w, h});
  // The opening and closing slides own the card's centre; a new window size puts it back.
  if (size.width != mLaidOutSize.width || size.height != mLaidOutSize.height) {
    // At the first layout the stored size is still zero, so the centre is left to the opening
    // slide and just the size is noted.
    if (mLaidOutSize.width > 0) inner->setCenter({size.width / 2, size.height / 2});
    mLaidOutSize = size;
  }
  if (auto toggle = selected.lock()) toggle->setFrame({4, 2, 44, 44});
  if (auto close = btnClosePreview.lock()) close->setFrame({w - 48, 2, 44, 44});
  if (auto label = name.lock()) label->setFrame({52, 2, std::max(0.0, w - 104), 44});
  layoutControls({w, h}, kHeaderHeight);
}

namespace {

std::vector<std::shared_ptr<ui::View>> buildPreview(bool pad) {
  auto panel = std::make_shared<BWMusicPreviewView>();
  panel->setFrame({0, 0, pad ? 768.0 : 320.0, pad ? 1024.0 : 568.0});
  panel->setBackgroundColor(ui::Color{0, 0, 0, 0.55});
  auto card = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 460});
  card->setOutlet("playerView");
  card->setBackgroundColor(ui::Color::rgb(34, 38, 46));
  card->setCornerRadius(8);
  card->setClipsToBounds(true);
  panel->addSubview(card);
  // layoutSubviews and controlsHost find the card by this link; without it they would use the
  // whole preview as the controls' area.
  panel->setPlayerView(card);
  BWBuildMusicPlayerControls(panel, *card);

  std::weak_ptr<ui::View> weak = panel;
  auto on = [weak](void (BWMusicPreviewView::*action)()) {
    return [weak, action](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWMusicPreviewView>(weak.lock()))
        ((*self).*action)();
    };
  };
  auto toggle = std::make_shared<ui::Button>();
  toggle->setOutlet("selected");
  toggle->setImage(ui::UiImage::named(BWMusicPreviewView::kToggleOff));
  toggle->addAction(ui::TouchUpInside, on(&BWMusicPreviewView::selectChange));
  card->addSubview(toggle);
  panel->selected = toggle;
  auto close = std::make_shared<ui::Button>();
  close->setOutlet("btnClosePreview");
  close->setImage(ui::UiImage::named("ic_pl_close"));
  close->addAction(ui::TouchUpInside, on(&BWMusicPreviewView::closeMe));
  card->addSubview(close);
  panel->btnClosePreview = close;
  auto title = std::make_shared<ui::Label>();
  title->setOutlet("name");
  title->setTextColor(ui::Color::white());
  title->setFont(platform::Font{"Sans", 15, true});
  title->setTextAlignment(ui::TextAlignment::Center);
  card->addSubview(title);
  panel->name = title;
  return {panel};
}

}  // namespace

void BWRegisterMusicPreviewViewNib() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWMusicPreviewView::kNibName, [](void*) { return buildPreview(false); });
  board.registerNib(std::string(BWMusicPreviewView::kNibName) + "_ipad",
                    [](void*) { return buildPreview(true); });
}
