/*
 * Builds the station's view trees in code and registers a builder for each under a name with the
 * shared storyboard. A builder makes a fresh tree on each call, tags the views with outlet names,
 * stores those the owner needs in its public members, and returns the root as the only element of
 * the list. The row and the pager are wired to their own objects here, while the panel is plain
 * content in two sizes. BWRegisterStationNibs has to run before anything is loaded by these names.
 */
#include "app/screens/station/BWStationNibs.h"

#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/station/BWImagePager.h"
#include "app/screens/station/BWStationCell.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// Makes one station row. Only the cell itself gets a frame here; the views inside the content view
// are added without one. The open button likewise gets no title or background at this point, just
// its colour, font and action.
std::vector<std::shared_ptr<ui::View>> stationRow() {
  auto cell = std::make_shared<BWStationCell>();
  cell->setFrame({0, 0, 320, BWStationCell::kHeight});
  cell->setBackgroundColor(ui::Color::white());
  ui::View* content = cell->contentView();
  // Adds to the content view straight away, so the order of the calls is the stacking order: the
  // pictures lie below the labels, and the buttons come on top. The helper captures by reference
  // and must not outlive this function.
  auto image = [&](const char* outlet) {
    auto v = std::make_shared<ui::ImageView>();
    v->setOutlet(outlet);
    v->setContentMode(ui::ContentMode::AspectFit);
    // Pictures and labels take no touches themselves, which leaves the three controls as the touch
    // targets built here.
    v->setUserInteractionEnabled(false);
    content->addSubview(v);
    return v;
  };
  auto thumbnail = image("imgThumbnail");
  auto type = image("imgItemType");
  auto label = [&](const char* outlet, double size, bool bold, ui::Color color) {
    auto l = std::make_shared<ui::Label>();
    l->setOutlet(outlet);
    l->setFont(platform::Font{"Sans", size, bold});
    l->setTextColor(color);
    l->setUserInteractionEnabled(false);
    content->addSubview(l);
    return l;
  };
  auto name = label("lblFileName", 15, false, ui::Color::rgb(51, 51, 51));
  auto size = label("lblFileSize", 12, false, ui::Color::rgb(150, 150, 150));

  // The cell owns the controls and they own their actions, so a strong pointer in an action would
  // form a cycle and the cell would never be freed.
  std::weak_ptr<ui::View> weak = cell;
  // Casting an expired pointer gives null, which the actions test before they call the cell. The
  // static cast is sound because the pointer was made from a BWStationCell a few lines above.
  auto row = [weak] { return std::static_pointer_cast<BWStationCell>(weak.lock()); };
  auto download = std::make_shared<ui::Button>();
  download->setOutlet("btnDownload");
  download->setImage(ui::UiImage::named("ic_st_download"));
  download->addAction(ui::TouchUpInside, [row](ui::Control&) {
    if (auto r = row()) r->clickDownload();
  });
  content->addSubview(download);
  auto progress = std::make_shared<ui::CircularProgressView>();
  progress->setOutlet("progressView");
  progress->addAction(ui::TouchUpInside, [row](ui::Control&) {
    if (auto r = row()) r->clickProgress();
  });
  content->addSubview(progress);
  auto open = std::make_shared<ui::Button>();
  open->setOutlet("btnOpen");
  open->setTitleColor(ui::Color::white());
  open->setFont(platform::Font{"Sans", 14, false});
  open->addAction(ui::TouchUpInside, [row](ui::Control&) {
    if (auto r = row()) r->clickOpen();
  });
  content->addSubview(open);

  // The cell reaches its parts through these members, so a view added above but left out here
  // would be drawn yet unknown to the cell's code.
  cell->imgThumbnail = thumbnail;
  cell->imgItemType = type;
  cell->lblFileName = name;
  cell->lblFileSize = size;
  cell->btnDownload = download;
  cell->progressView = progress;
  cell->btnOpen = open;
  return {cell};
}

std::vector<std::shared_ptr<ui::View>> imagePager() {
  auto pager =
      std::make_shared<BWImagePager>(ui::Rect{0, 0, BWImagePager::kWidth, BWImagePager::kHeight});
  pager->setBackgroundColor(ui::Color::rgb(230, 233, 237));
  pager->setClipsToBounds(true);
  auto scroll = std::make_shared<ui::PagingScrollView>(pager->bounds());
  scroll->setOutlet("scrollView");
  scroll->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  // The pager is both the parent of the scroll view and its delegate, so scrolling is reported to
  // the object that also holds the page dots.
  scroll->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(pager));
  pager->addSubview(scroll);
  // The dots take the bottom 20 units of the strip, over the scroll view because they are added
  // after it.
  auto dots = std::make_shared<ui::PageControl>(
      ui::Rect{0, BWImagePager::kHeight - 20, BWImagePager::kWidth, 20});
  dots->setOutlet("pageControl");
  pager->addSubview(dots);
  pager->scrollView = scroll;
  pager->pageControl = dots;
  return {pager};
}

std::vector<std::shared_ptr<ui::View>> noStationPanel(bool pad) {
  // The phone panel is 320 by 507 and the tablet one 768 by 963; apart from the width, only the
  // text size differs below.
  auto panel = std::make_shared<ui::View>(ui::Rect{0, 0, pad ? 768.0 : 320.0, pad ? 963.0 : 507.0});
  panel->setOutlet("noStationView");
  panel->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  const double w = panel->bounds().size.width;
  // Centred by halving the leftover width: (320 - 120) / 2 = 100 on the phone and (768 - 120) / 2
  // = 324 on the tablet.
  auto picture = std::make_shared<ui::ImageView>(ui::Rect{(w - 120) / 2, 80, 120, 120});
  picture->setOutlet("imgNoStation");
  picture->setImage(ui::UiImage::named("im_st_no_station"));
  picture->setContentMode(ui::ContentMode::AspectFit);
  // With both side margins flexible the picture keeps its width and stays centred when the panel
  // is resized; the text below stretches instead, keeping its 20 unit margins.
  picture->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin |
                               ui::AutoresizingFlexibleRightMargin);
  panel->addSubview(picture);
  auto text = std::make_shared<ui::Label>(ui::Rect{20, 220, w - 40, 60});
  text->setOutlet("lblNoStation");
  text->setText(BWLocalizedString("station_no_station"));
  text->setNumberOfLines(0);
  text->setTextAlignment(ui::TextAlignment::Center);
  text->setFont(platform::Font{"Sans", pad ? 18.0 : 15.0, false});
  text->setTextColor(ui::Color::rgb(110, 114, 120));
  text->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
  panel->addSubview(text);
  return {panel};
}

}  // namespace

void BWRegisterStationNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWStationCell::kIdentifier, [](void*) { return stationRow(); });
  board.registerNib(BWImagePager::kNibName, [](void*) { return imagePager(); });
  // These strings are the lookup keys, so their spelling has to match the name used when loading.
  board.registerNib("BWNoStaionView", [](void*) { return noStationPanel(false); });
  board.registerNib("BWNoStaionView_ipad", [](void*) { return noStationPanel(true); });
}
