/*
 * Builds a black screen with a scroll view over its whole area and a banner on top holding a back
 * button, a title and a select button. loadView creates the tree and hands layoutScreen to
 * makeRootView, and layoutScreen alone sets the frames of the banner and its controls. The
 * controller keeps weak pointers to some views and finds the two buttons by outlet name, so those
 * names must match in both methods.
 */
#include "app/screens/viewers/BWPreviewPhotoController.h"

#include <algorithm>

#include "app/ui/base/BWBanner.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kBannerBarHeight = 44;
// Both buttons take the back button's width, which keeps the title centred between them.
constexpr double kBarButtonWidth = kBWBackButtonWidth;
}  // namespace

BWPreviewPhotoController::BWPreviewPhotoController() { sceneId = kSceneId; }

void BWPreviewPhotoController::registerScene() {
  ui::Storyboard::shared().registerScene(
      kSceneId, [] { return std::make_shared<BWPreviewPhotoController>(); });
}

void BWPreviewPhotoController::loadView() {
  auto root = makeRootView(&BWPreviewPhotoController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  // The button handlers live in the view tree that the controller owns, so they hold it weakly; a
  // strong pointer would keep both alive for good.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  root->setBackgroundColor(ui::Color::black());
  auto pager = std::make_shared<ui::ScrollView>(root->bounds());
  pager->setOutlet("scrollView");
  // The pager goes in before the banner, so the banner is drawn over it.
  root->addSubview(pager);
  scrollView = pager;
  auto bar = std::make_shared<ui::View>();
  bar->setOutlet("banner");
  bar->setBackgroundColor(ui::Color::rgb(8, 133, 205));
  root->addSubview(bar);
  banner = bar;
  BWAddBannerBack(*bar, "btnBack", [weak] {
    if (auto s = weak.lock()) static_cast<BWPreviewPhotoController*>(s.get())->clickBack();
  });
  auto label = std::make_shared<ui::Label>();
  label->setOutlet("lblTitle");
  label->setTextColor(ui::Color::white());
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setFont(platform::Font{"Sans", 16, true});
  bar->addSubview(label);
  lblTitle = label;
  auto select = std::make_shared<ui::Button>();
  select->setOutlet("btnSelected");
  select->setImage(ui::UiImage::named("ic_viewer_select"));
  select->addAction(ui::TouchUpInside, [weak](ui::Control&) {
    if (auto s = weak.lock()) static_cast<BWPreviewPhotoController*>(s.get())->clickSelected();
  });
  bar->addSubview(select);
  setView(root);
  // This has to follow setView, since layoutScreen returns at once while no view is loaded.
  layoutScreen();
}

void BWPreviewPhotoController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  if (auto pager = scrollView.lock()) pager->setFrame(b);
  auto bar = banner.lock();
  if (!bar) return;
  // The banner's background reaches up behind the status bar while its controls start below it:
  // with a status bar of 20 the banner is 64 high and the controls sit at y 20.
  const double top = statusBarHeight(), height = kBannerBarHeight;
  bar->setFrame({0, 0, b.size.width, top + height});
  if (auto* back = bar->viewWithOutlet("btnBack"))
    back->setFrame({0, top, kBarButtonWidth, height});
  if (auto label = lblTitle.lock()) {
    // In a window narrower than the two buttons the difference is negative, and the title's width
    // stops at 0.
    label->setFrame(
        {kBarButtonWidth, top, std::max(0.0, b.size.width - 2 * kBarButtonWidth), height});
  }
  if (auto* select = bar->viewWithOutlet("btnSelected")) {
    select->setFrame({b.size.width - kBarButtonWidth, top, kBarButtonWidth, height});
  }
}

void BWPreviewPhotoController::clickBack() { closeMe(); }

void BWPreviewPhotoController::clickSelected() {}
