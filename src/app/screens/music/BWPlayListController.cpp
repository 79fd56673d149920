#include "app/screens/music/BWPlayListController.h"

#include <algorithm>

#include "app/foundation/BWLocalized.h"
#include "app/screens/music/BWMusicPlayerView.h"
#include "platform/ui/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kBarHeight = 44;
}  // namespace

void BWInstallPlayList(BWMusicPlayer& player, const std::vector<BWMediaItemPtr>& musics) {
  const BWMusicPlayListPtr& old = player.playList();
  const BWMediaItemPtr current = old ? old->current() : nullptr;
  auto list = BWMusicPlayList::initWithMusics(musics);
  if (current) {
    const auto same = std::find_if(musics.begin(), musics.end(), [&](const BWMediaItemPtr& m) {
      return m->contentId() == current->contentId();
    });
    if (same != musics.end()) list->setCurrentIndex(static_cast<uint32_t>(same - musics.begin()));
  }
  // The cycle mode is the user's choice, not the list's: it carries over.
  if (old) list->setCycleMode(old->cycleMode());
  const bool playing = player.isPlaying();
  if (playing) player.stop();
  player.setPlayList(list);
  // An empty list has nothing to play: the player stays stopped.
  if (playing && !musics.empty()) player.play();
}

void BWPlayListController::registerScene() {
  ui::Storyboard::shared().registerScene(kSceneId,
                                         [] { return std::make_shared<BWPlayListController>(); });
}

void BWPlayListController::loadView() {
  auto root = std::make_shared<ui::LayoutView>(ui::Rect{0, 0, 320, 568});
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<BWPlayListController>(weak.lock()); };
  root->onLayout = [self] {
    if (auto s = self()) s->layoutScreen();
  };
  auto bar = std::make_shared<ui::View>();
  bar->setOutlet("banner");
  bar->setBackgroundColor(ui::Color::rgb(8, 133, 205));
  root->addSubview(bar);
  auto close = std::make_shared<ui::Button>();
  close->setOutlet("btnClose");
  close->setImage(ui::UiImage::named("ic_viewer_back"));
  close->addAction(ui::TouchUpInside, [self](ui::Control&) {
    if (auto s = self()) s->clickClose();
  });
  bar->addSubview(close);
  auto heading = std::make_shared<ui::Label>();
  heading->setOutlet("lblTitle");
  heading->setText(BWLocalizedString("my_music"));
  heading->setTextColor(ui::Color::white());
  heading->setFont(platform::Font{"Sans", 17, true});
  heading->setTextAlignment(ui::TextAlignment::Center);
  bar->addSubview(heading);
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
  for (const auto& song : mMusics) song->setThumbnail(std::nullopt);
}

void BWPlayListController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  const double top = statusBarHeight();
  if (auto* bar = view()->viewWithOutlet("banner")) {
    bar->setFrame({0, 0, b.size.width, top + kBarHeight});
    if (auto* close = bar->viewWithOutlet("btnClose")) close->setFrame({0, top, 64, kBarHeight});
    if (auto* heading = bar->viewWithOutlet("lblTitle"))
      heading->setFrame({64, top, std::max(0.0, b.size.width - 128), kBarHeight});
  }
  if (auto table = tableView.lock()) {
    table->setFrame(
        {0, top + kBarHeight, b.size.width, std::max(0.0, b.size.height - top - kBarHeight)});
  }
}
