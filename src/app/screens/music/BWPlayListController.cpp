/*
 * Edits a copy of the player's list and hands it back on closing. loadData fills mMusics and gives
 * the table its address, so the table's deletes and moves land in that vector while the callbacks
 * merely set mEdited. clickClose passes an edited copy to BWInstallPlayList, which builds a new
 * list and swaps it into the player; an unedited one is dropped and the playing song is not
 * interrupted.
 */
#include "app/screens/music/BWPlayListController.h"

#include <algorithm>

#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/music/BWMusicPlayerController.h"
#include "app/screens/music/BWMusicPlayerView.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

void BWInstallPlayList(BWMusicPlayer& player, const std::vector<BWMediaItemPtr>& musics) {
  // May refer to the player's own pointer, so the current song and the cycle mode are read from it
  // before setPlayList replaces the list.
  const BWMusicPlayListPtr& old = player.playList();
  const BWMediaItemPtr current = old ? old->current() : nullptr;
  auto list = BWMusicPlayList::initWithMusics(musics);
  if (current) {
    const auto same = std::find_if(musics.begin(), musics.end(), [&](const BWMediaItemPtr& m) {
      return m->contentId() == current->contentId();
    });
    // Deleting A from A, B, C while B is current moves the index from 1 to 0. With the same
    // content id twice, the first match is taken.
    if (same != musics.end()) list->setCurrentIndex(static_cast<uint32_t>(same - musics.begin()));
  }
  // The cycle mode is the user's choice, not the list's: it carries over.
  if (old) list->setCycleMode(old->cycleMode());
  // Asked before stop(), so that the answer still tells whether the old list was playing.
  const bool playing = player.isPlaying();
  if (playing) player.stop();
  player.setPlayList(list);
  // An empty list has nothing to play: the player stays stopped.
  if (playing && !musics.empty()) player.play();
}

void BWPlayListController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWPlayListController>(); });
  // The player screen's play-list button opens the editor over what plays.
  board.registerTransition("BWMusicPlayerController", BWMusicPlayerController::kSeguePlayList,
                           kSceneId, ui::SegueKind::Push);
}

void BWPlayListController::loadView() {
  auto root = makeRootView(&BWPlayListController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  // The close button's action lives in the view tree this controller owns, so it holds the
  // controller weakly.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<BWPlayListController>(weak.lock()); };
  mBanner = BWImageBanner::add(*root, "btnClose", [self] {
    if (auto s = self()) s->clickClose();
  });
  mBanner.addTitle("lblTitle", BWLocalizedString("play_list"));
  auto table = BWPlayListTable::create({0, 64, 320, 504}, "UITableViewCell");
  table->setOutlet("tableView");
  root->addSubview(table);
  tableView = table;
  setView(root);
}

void BWPlayListController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  if (auto table = tableView.lock()) {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto mark = [weak] {
      if (auto s = std::static_pointer_cast<BWPlayListController>(weak.lock())) s->mEdited = true;
    };
    table->didDelete = [mark](const BWMediaItemPtr&) { mark(); };
    table->didMove = [mark](std::size_t, std::size_t) { mark(); };
  }
  loadData();
  layoutScreen();
}

void BWPlayListController::loadData() {
  mEdited = false;
  const auto& list = BWMusicPlayerView::musicPlayer().playList();
  mMusics = list ? list->medias() : std::vector<BWMediaItemPtr>{};
  if (auto table = tableView.lock()) table->setMusics(&mMusics);
}

void BWPlayListController::clickClose() {
  if (mEdited) BWInstallPlayList(BWMusicPlayerView::musicPlayer(), mMusics);
  closeMeAnimated(true);
}

void BWPlayListController::didReceiveMemoryWarning() {
  BWViewController::didReceiveMemoryWarning();
  // The songs are shared pointers, so this clears the thumbnails of the player's own songs, not of
  // separate copies.
  for (const auto& song : mMusics) song->setThumbnail(std::nullopt);
}

void BWPlayListController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  // The banner reports the height it takes; the table gets the rest, or nothing when the view is
  // shorter than the banner.
  const double top = mBanner.layout(b.size.width);
  if (auto table = tableView.lock())
    table->setFrame({0, top, b.size.width, std::max(0.0, b.size.height - top)});
}
