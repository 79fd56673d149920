/*
 * Lists the user's songs in a chooser and leads on to the player screen, or, in play-list mode,
 * gathers the tapped songs into a panel shown with the chooser. Loading the view builds both
 * parts, each appearance makes this screen the player's delegate, and each disappearance gives
 * that up and saves the chooser's page. Songs to play travel as the sender of the play transition,
 * which prepareForSegue unpacks for the player screen. In play-list mode the taps change only
 * mSelectedMedias, and the player gets the result when the user goes back.
 */
#include "app/screens/music/BWMusicListController.h"

#include <algorithm>

#include "app/cloud/BWDataCollection.h"
#include "app/content/BWMediaAgent.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContentAgent.h"
#include "app/screens/music/BWMusicPlayerController.h"
#include "app/screens/music/BWMusicPlayerView.h"
#include "app/screens/music/BWPlayListController.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/pictures/BWContentImages.h"
#include "platform/audio/AudioFilePlayer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
// The play-list panel takes this share of the height below the bar (or the right half of a
// wide window).
constexpr double kPlayListShare = 0.42;
// Compared with the whole view's width: at 700 the panel stands beside the chooser, at 699 it goes
// below it.
constexpr double kSideBySideFrom = 700;
}  // namespace

BWMusicListController::~BWMusicListController() { mAnimation.cancel(); }

// The screen can be reached from the main screen and from the player's play-list editing, so both
// transitions lead to the same scene. The two nibs are registered along with it because
// viewDidLoad loads them by name.
void BWMusicListController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWMusicListController>(); });
  BWRegisterMusicPickerViewNib();
  BWRegisterPlayListViewNib();
  board.registerTransition("BWMainController", "main_select_music", kSceneId, ui::SegueKind::Push);
  board.registerTransition("BWMusicPlayerController", BWMusicPlayerController::kSegueEditPlayList,
                           kSceneId, ui::SegueKind::Push);
}

BWMusicPlayer& BWMusicListController::musicPlayer() const {
  return BWMusicPlayerView::musicPlayer();
}

void BWMusicListController::loadView() {
  auto root = makeRootView(&BWMusicListController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::white());
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The buttons belong to the view and the view to this controller, so a strong pointer in their
  // handlers would form a cycle and keep the screen alive.
  auto self = [weak] { return std::static_pointer_cast<BWMusicListController>(weak.lock()); };
  mBanner = BWImageBanner::add(*root, "btnBack", [self] {
    if (auto s = self()) s->clickBack();
  });
  lblMyMusic = mBanner.addTitle("lblMyMusic");
  auto play = mBanner.addTrailing("btnPlayMusic", [self] {
    if (auto s = self()) s->clickPlayMusic();
  });
  play->setImage(ui::UiImage::named("ic_bn_music_n"));
  btnPlayMusic = play;
  auto area = std::make_shared<ui::View>();
  area->setOutlet("panel");
  root->addSubview(area);
  pannel = area;
  setView(root);
}

void BWMusicListController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  mSelectedMedias.clear();
  if (auto heading = lblMyMusic.lock()) heading->setText(BWLocalizedString("my_music"));
  // The panel starts hidden, and layoutScreen gives it room only once it is shown; outside
  // play-list mode the chooser keeps the whole area.
  if (auto list = BWUtils::loadNibNamedAs<BWPlayListView>(BWPlayListView::kNibName, this)) {
    list->setHidden(true);
    list->delegate = as<BWPlayListViewDelegate>();
    view()->addSubview(list);
    playListView = list;
  }
  auto chooser = BWUtils::loadNibNamedAs<BWMusicPickerView>(BWMusicPickerView::kNibName, this);
  if (auto area = pannel.lock(); chooser && area) {
    chooser->setFrame(area->bounds());
    chooser->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    chooser->setDelegate(as<BWMusicPickerViewDelegate>());
    area->addSubview(chooser);
    musicPicker = chooser;
    const auto page = platform::UserDefaults::standard().intValue(kPageKey, 0);
    // Clamped while still signed: a stored -1 becomes page 0 and a stored 7 becomes page 2,
    // whereas casting first would turn -1 into a huge index.
    chooser->setCurrentIndex(static_cast<uint32_t>(std::clamp<std::int64_t>(page, 0, 2)));
  }
  if (mForPlayList) {
    // The panel edits a copy of what plays; Back installs it when it differs.
    if (const auto& list = musicPlayer().playList()) mSelectedMedias = list->medias();
    if (auto panel = playListView.lock()) {
      panel->setHidden(false);
      panel->setMusics(&mSelectedMedias);
    }
  }
  // Runs after the panel may have been shown, since the split between chooser and panel depends on
  // whether the panel is hidden.
  layoutScreen();
  const auto& list = musicPlayer().playList();
  if (mAutoPlay && !mForPlayList && list && list->size() > 0) {
    // Straight on to the player; the chooser loads when the player screen goes.
    mDirectToPlay = true;
    return;
  }
  if (chooser) chooser->loadData();
}

void BWMusicListController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  // The jump to the player asked for in viewDidLoad waits until the screen has appeared. The flag
  // is cleared first, so coming back from the player does not push it again.
  if (mDirectToPlay) {
    mDirectToPlay = false;
    performSegueWithIdentifier(kSeguePlayMusic, nullptr);
    return;
  }
  if (musicPlayer().isPlaying()) musicAnimate(0);
  // Taken at each appearance, because viewWillDisappear lets it go.
  musicPlayer().setDelegate(as<BWMusicPlayerDelegate>());
}

void BWMusicListController::viewWillDisappear(bool animated) {
  if (auto chooser = musicPicker.lock()) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setInt(kPageKey, chooser->currentIndex());
    defaults.synchronize();
  }
  // Cleared only while it is still this screen: another object may have become the delegate
  // meanwhile, and it must keep its place.
  if (musicPlayer().delegate().get() == static_cast<BWMusicPlayerDelegate*>(this))
    musicPlayer().setDelegate({});
  BWViewController::viewWillDisappear(animated);
}

void BWMusicListController::didReceiveMemoryWarning() {
  BWViewController::didReceiveMemoryWarning();
  if (auto chooser = musicPicker.lock()) chooser->freeResouce();
}

// For the play transition the sender must be null or the address of a BWMusicPlayListPtr, as the
// cast from void* checks nothing. Callers pass the address of a local variable, so the pointer is
// copied out here and the address must not be kept. A null sender hands the player screen a null
// list.
void BWMusicListController::prepareForSegue(ui::Segue& segue, void* sender) {
  if (segue.identifier == kSeguePlayMusic) {
    if (auto player = std::dynamic_pointer_cast<BWMusicPlayerController>(segue.destination)) {
      player->setAutoPlay(true);
      const auto* list = static_cast<const BWMusicPlayListPtr*>(sender);
      player->setMusicPlayList(list ? *list : nullptr);
      std::weak_ptr<ui::ViewController> weak = weak_from_this();
      player->setCloseCallBack([weak] {
        auto self = std::static_pointer_cast<BWMusicListController>(weak.lock());
        if (!self) return;
        self->mSelectedMedias.clear();
        if (auto chooser = self->musicPicker.lock()) chooser->loadData();
      });
    }
  }
  BWViewController::prepareForSegue(segue, sender);
}

// While music plays this opens the player with no new list; otherwise the songs the chooser
// currently offers become the list, starting at the first.
void BWMusicListController::clickPlayMusic() {
  if (musicPlayer().isPlaying()) {
    performSegueWithIdentifier(kSeguePlayMusic, nullptr);
    return;
  }
  auto chooser = musicPicker.lock();
  const auto songs = chooser ? chooser->currentMedias() : std::vector<BWMediaItemPtr>{};
  BWMusicPlayListPtr list = BWMusicPlayList::initWithMusics(songs);
  list->setCurrentIndex(0);
  performSegueWithIdentifier(kSeguePlayMusic, &list);
}

void BWMusicListController::musicPickerViewSelectedIndexWithMedias(
    BWMusicPickerView&, uint32_t index, const std::vector<BWMediaItemPtr>& medias) {
  if (index >= medias.size()) return;
  if (mForPlayList) {
    // Play-list mode: the song joins the list once.
    const BWMediaItemPtr& song = medias[index];
    // Songs are matched by content id, not by pointer, so a second object for the same song is not
    // added again.
    const bool listed =
        std::any_of(mSelectedMedias.begin(), mSelectedMedias.end(),
                    [&](const BWMediaItemPtr& m) { return m->contentId() == song->contentId(); });
    if (!listed) mSelectedMedias.push_back(song);
    if (auto panel = playListView.lock()) panel->setMusics(&mSelectedMedias);
    return;
  }
  if (musicPlayer().isPlaying()) musicPlayer().stop();
  BWMusicPlayListPtr list = BWMusicPlayList::initWithMusics(medias);
  list->setCurrentIndex(index);
  performSegueWithIdentifier(kSeguePlayMusic, &list);
}

// The file goes first, and only when that succeeds are the count, the player's list and the
// received-file record updated. A failed deletion therefore returns with those three untouched,
// and the reload brings the row back. Songs from the system source skip the file step and its
// toasts but still go through the rest.
void BWMusicListController::musicPickerViewRemovedMedia(BWMusicPickerView& view,
                                                        const BWMediaItemPtr& song) {
  if (!song) return;
  // A local file that cannot be deleted keeps its song: it comes back with a short toast rather
  // than vanishing as if deleted.
  const bool local = !song->isSystemSource();
  bool trashed = false;
  if (local && !BWMediaAgent::sharedInstance().removeMedia(*song, &trashed)) {
    ui::Toast::show(this->view().get(), BWLocalizedString("music_not_deleted"));
    view.loadData();
    return;
  }
  // Where the file went: to the trash (where it can be restored), or gone for good.
  if (local) {
    ui::Toast::show(this->view().get(),
                    ui::formatLocalized(BWLocalizedString(trashed ? "music_moved_to_trash"
                                                                  : "music_deleted_for_good"),
                                        {BWDisplayText(song->name())}));
  }
  BWDataCollection::delOneMusic();
  musicPlayer().deleteMusic(song);
  if (song->filePath()) {
    const auto me = BWUserInfo::localUser();
    BWContentAgent().deleteReceiveFileWithPathLocalDeviceId(*song->filePath(),
                                                            me ? me->deviceId() : std::string());
  }
}

void BWMusicListController::playListViewRemovedMedia(BWPlayListView&, const BWMediaItemPtr& song) {
  if (auto chooser = musicPicker.lock()) chooser->updateMedia(song);
}

void BWMusicListController::playListViewEmpty(BWPlayListView&) {
  if (auto chooser = musicPicker.lock()) chooser->deselectAll();
}

// Order counts as well as content: A, B against B, A differs, and so does A against A, B. No play
// list in the player counts as an empty one, so an empty selection then means no change.
bool BWMusicListController::selectionDiffers() const {
  const auto& list = musicPlayer().playList();
  const std::vector<BWMediaItemPtr> none;
  const auto& playing = list ? list->medias() : none;
  return !std::equal(mSelectedMedias.begin(), mSelectedMedias.end(), playing.begin(), playing.end(),
                     [](const BWMediaItemPtr& a, const BWMediaItemPtr& b) {
                       return a->contentId() == b->contentId();
                     });
}

// The edited list is installed before the screen closes, and an unchanged one leaves the player
// alone.
void BWMusicListController::clickBack() {
  if (mForPlayList && selectionDiffers()) BWInstallPlayList(musicPlayer(), mSelectedMedias);
  closeMeAnimated(true);
}

// Returns true when it has closed the screen itself. Play-list mode needs this so that leaving
// this way also installs the edited list, as the Back button does.
bool BWMusicListController::backAction() {
  if (!mForPlayList) return false;
  clickBack();
  return true;
}

// Shows one frame and schedules the next, so the images run 0, 1, 2 and then 3 wraps to 0. When
// the music has stopped, the still image returns and nothing more is scheduled; the chain needs a
// new call to start again.
void BWMusicListController::musicAnimate(unsigned frame) {
  // One chain at a time, holding the screen weakly: a closed screen is not kept alive by it.
  mAnimation.cancel();
  auto button = btnPlayMusic.lock();
  if (!musicPlayer().isPlaying()) {
    if (button) button->setImage(ui::UiImage::named("ic_bn_music_n"));
    return;
  }
  if (frame > 2) frame = 0;
  if (button) button->setImage(ui::UiImage::named("ic_bn_music_p" + std::to_string(frame)));
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  mAnimation = BWThreadUtils::mainAfterRunDelayInSeconds(
      [weak, frame] {
        if (auto self = std::static_pointer_cast<BWMusicListController>(weak.lock()))
          self->musicAnimate(frame + 1);
      },
      kAnimationSeconds);
}

void BWMusicListController::musicPlayerWillPlay(BWMusicPlayer&, const BWMediaItemPtr&) {
  if (auto chooser = musicPicker.lock()) chooser->reloadData();
}

void BWMusicListController::musicPlayerWithMediaWithError(BWMusicPlayer&, const BWMediaItemPtr&,
                                                          const std::string& error) {
  // Only a missing sound output has its own message; every other error is shown as a song that
  // could not be opened.
  const bool noOutput = error == platform::audio::AudioFilePlayer::kNoSoundOutput;
  ui::Toast::show(view().get(), BWLocalizedString(noOutput ? "no_sound_output" : "not_open"));
}

// Places the banner, then divides what is left between chooser and panel. It does nothing before
// the view is loaded, and a window shorter than the banner leaves an area of height 0, not a
// negative one.
void BWMusicListController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  const double y = mBanner.layout(b.size.width);
  // The chooser's lists keep to a readable column of their own (BWMusicPickerView); beside
  // the play list, the two keep to a column twice as wide, centred.
  ui::Rect area{0, y, b.size.width, std::max(0.0, b.size.height - y)};
  auto list = playListView.lock();
  if (list && !list->hidden()) {
    if (b.size.width >= kSideBySideFrom) {
      const BWColumn both = BWReadableColumn(b.size.width, 2 * kBWReadableWidth);
      const double half = std::floor(both.width / 2);
      // The panel takes the remainder after rounding down, so no gap appears: a column 701 wide
      // gives the chooser 350 and the panel 351.
      list->setFrame({both.x + half, y, both.width - half, area.size.height});
      area = {both.x, y, half, area.size.height};
    } else {
      // With 501 below the banner the panel gets 210 (501 × 0.42 = 210.42, rounded down) at the
      // bottom edge, and the chooser keeps the 291 above it.
      const double h = std::floor(area.size.height * kPlayListShare);
      list->setFrame({0, b.size.height - h, b.size.width, h});
      area.size.height -= h;
    }
  }
  if (auto p = pannel.lock()) p->setFrame(area);
}
