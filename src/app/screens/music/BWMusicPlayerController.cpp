/*
 * Puts a bar and two labels over a player panel and passes this screen's life cycle on to that
 * panel. An opener's list and autoPlay go to the panel in viewDidLoad, reach the player when the
 * panel's viewDidAppear runs, and the list is then dropped, so a later return to the screen leaves
 * the music alone. The labels take a separate path: an observation of the player's current song,
 * held from construction to destruction, feeds updateMusicInfo.
 */
#include "app/screens/music/BWMusicPlayerController.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "app/foundation/utils/BWUtils.h"
#include "app/screens/music/BWMusicListController.h"
#include "app/ui/base/BWScreenProfile.h"
#include "core/common/DisplayText.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kTitleHeight = 24;
constexpr double kArtistHeight = 20;
}  // namespace

BWMusicPlayerController::BWMusicPlayerController() {
  sceneId = kSceneId;
  // The labels follow the player's song from now on, whether the view is loaded or not.
  mCurrentMusicObservation = musicPlayer().observeCurrentMusic(
      [this](const BWMediaItemPtr& item) { updateMusicInfo(item); });
}

// The observer's callback holds a bare pointer to this controller, so the observation must end no
// later than the controller does.
BWMusicPlayerController::~BWMusicPlayerController() { mCurrentMusicObservation.reset(); }

void BWMusicPlayerController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWMusicPlayerController>(); });
  BWRegisterMusicPlayerViewNib();
  for (auto [source, identifier] : {std::pair{"BWMediaPickerController", "preview_music"},
                                    std::pair{"BWReceiveProgressController", "receiver_play_music"},
                                    std::pair{"BWHistoryController", "history_play_music"},
                                    std::pair{"BWMusicListController", "play_music"}}) {
    // The source and identifier must match the opener's own strings: "play_music" here is
    // kSeguePlayMusic in BWMusicListController.
    board.registerTransition(source, identifier, kSceneId, ui::SegueKind::Push);
  }
}

void BWMusicPlayerController::loadView() {
  auto root = makeRootView(&BWMusicPlayerController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::rgb(34, 38, 46));
  // The bar's callbacks hold the controller weakly: a strong pointer would close a cycle from
  // controller to view to button and back.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  auto self = [weak] { return std::static_pointer_cast<BWMusicPlayerController>(weak.lock()); };
  mBanner = BWImageBanner::add(*root, "btnClose", [self] {
    if (auto s = self()) s->clickBack();
  });
  // At the right: the list that plays, to reorder and trim (the editor), and, outermost, the
  // music list to gather songs into it.
  mBanner
      .addTrailing("btnEditPlayList",
                   [self] {
                     if (auto s = self()) s->clickEditPlayList();
                   })
      ->setTitle("+");
  mBanner
      .addTrailing("btnPlayList",
                   [self] {
                     if (auto s = self()) s->clickPlayList();
                   })
      ->setTitle("\u2630");
  // Pointers to members let one loop body build both labels and store each in its own field.
  for (auto [slot, outlet, size, bold] :
       {std::tuple{&BWMusicPlayerController::lblMusicTitle, "lblMusicTitle", 17.0, true},
        std::tuple{&BWMusicPlayerController::lblArtist, "lblArtist", 13.0, false}}) {
    auto label = std::make_shared<ui::Label>();
    label->setOutlet(outlet);
    label->setTextColor(bold ? ui::Color::white() : ui::Color::rgb(170, 176, 186));
    label->setFont(platform::Font{"Sans", size, bold});
    label->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(label);
    // The field is weak; the label lives on because root took it as a subview just before.
    this->*slot = label;
  }
  setView(root);
}

void BWMusicPlayerController::viewDidLoad() {
  BWViewController::viewDidLoad();
  const bool pad = BWScreenProfile::isPad();
  auto panel = BWUtils::loadNibNamedAs<BWMusicPlayerView>(
      pad ? std::string(BWMusicPlayerView::kNibName) + "_ipad" : BWMusicPlayerView::kNibName, this);
  if (panel) {
    panel->setFrame(view()->bounds());
    panel->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    // Index 0 puts the full-size panel beneath the bar and labels, which loadView added earlier.
    view()->insertSubview(panel, 0);
    musicPlayerView = panel;
    // Needed before the panel's viewWillAppear: the gain observer set there picks a picture by
    // index from an array that initlize fills.
    panel->initlize();
    panel->setMusicPlayList(mMusicPlayList);
    panel->setAutoPlay(mAutoPlay);
  }
  // Song changes reported before loadView found no labels to write to, so the current song is
  // fetched once here.
  updateMusicInfo(musicPlayer().currentMusic());
  layoutScreen();
}

// Places the labels only; the panel follows the bounds through its autoresizing mask. For a view
// 320 wide and a bar layout returning 64, both labels are 288 wide at x 16, the title at y 72 and
// the artist at y 96. A view narrower than 32 gives width 0, not a negative one.
void BWMusicPlayerController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  const double below = mBanner.layout(b.size.width) + 8;
  const double width = std::max(0.0, b.size.width - 32);
  if (auto label = lblMusicTitle.lock()) label->setFrame({16, below, width, kTitleHeight});
  if (auto label = lblArtist.lock())
    label->setFrame({16, below + kTitleHeight, width, kArtistHeight});
}

void BWMusicPlayerController::viewWillAppear(bool animated) {
  if (auto panel = musicPlayerView.lock()) panel->viewWillAppear();
  BWViewController::viewWillAppear(animated);
}

void BWMusicPlayerController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  if (auto panel = musicPlayerView.lock()) {
    // Must come before the list is cleared: this call is what hands it to the player.
    panel->viewDidAppear();
    // The opener's list is handed to the player once. Back from the play-list editor or the
    // music list, the panel shows what plays now: handing the old list again would drop the
    // edit just made and restart the song.
    panel->setMusicPlayList(nullptr);
  }
  mMusicPlayList = nullptr;
}

void BWMusicPlayerController::viewWillDisappear(bool animated) {
  // The panel gives up its place as the player's delegate and stops its progress tick; its
  // viewWillAppear and viewDidAppear take them up again.
  if (auto panel = musicPlayerView.lock()) panel->viewWillDisappear();
  BWViewController::viewWillDisappear(animated);
}

void BWMusicPlayerController::viewDidDisappear(bool animated) {
  if (auto panel = musicPlayerView.lock()) panel->viewDidDisappear();
  BWViewController::viewDidDisappear(animated);
  // Comes last, once the panel has dropped its notification observers.
  if (mCloseCallBack) mCloseCallBack();
}

void BWMusicPlayerController::prepareForSegue(ui::Segue& segue, void* sender) {
  // The music list opened from here edits what plays.
  if (segue.identifier == kSegueEditPlayList) {
    if (auto list = std::dynamic_pointer_cast<BWMusicListController>(segue.destination))
      list->setForPlayList(true);
  }
  BWViewController::prepareForSegue(segue, sender);
}

void BWMusicPlayerController::updateMusicInfo(const BWMediaItemPtr& item) {
  if (!item) return;
  // Names and artists come from the songs' own tags: shown escaped, never as raw controls.
  if (auto label = lblMusicTitle.lock())
    label->setText(sdk::common::escapeForDisplay(item->name().value_or("")));
  // A missing artist clears the label, so the previous song's artist does not linger.
  if (auto label = lblArtist.lock())
    label->setText(sdk::common::escapeForDisplay(item->artist().value_or("")));
}

void BWMusicPlayerController::clickBack() { closeMeAnimated(true); }

// Opens the music list to add songs; the editor of the list's order is clickPlayList.
// prepareForSegue recognises this identifier and switches the list to play-list mode.
void BWMusicPlayerController::clickEditPlayList() {
  performSegueWithIdentifier(kSegueEditPlayList, nullptr);
}

void BWMusicPlayerController::clickPlayList() {
  performSegueWithIdentifier(kSeguePlayList, nullptr);
}
