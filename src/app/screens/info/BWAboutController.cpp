/*
 * Builds a screen from a banner, a table under a header and a bar of two buttons, and hands web
 * pages or a mail over to other programs. loadView makes the views and must run before
 * viewDidLoad, which decides the rows, titles them and then connects the table. Row kinds and
 * titles are parallel lists, so one row number finds both the text and the action. Addresses are
 * looked up again when tapped, and a missing one ends in a toast. The hand-over callbacks hold the
 * screen weakly and do nothing once it is gone.
 */
#include "app/screens/info/BWAboutController.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/cloud/BWConfig.h"
#include "app/cloud/BWDataCollection.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/desktop/BWHandOver.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "app/ui/views/BWBottomLine.h"
#include "app/ui/views/BWVersionHintView.h"
#include "core/common/DisplayText.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/paths/Resources.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
// Serves both the header's first frame and the table's header height. The header's last label ends
// at 114 + 20 = 134, which leaves 16 below it; moving the labels down means raising this too.
constexpr double kHeaderHeight = 150;
// Full height of the bar: 10 above the buttons, 44 for them and 10 below.
constexpr double kButtonBarHeight = 64;

// The application's own icon, the one its desktop entry shows.
std::shared_ptr<ui::UiImage> applicationIcon() {
  // A file that is missing or cannot be opened gives an empty buffer, and the caller then gets a
  // null picture.
  std::ifstream in(platform::Resources::directory() / "desktop" / "brindlow.svg", std::ios::binary);
  const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
  return data.empty() ? nullptr : ui::UiImage::fromSvg(data, "brindlow");
}
}  // namespace

// ------------------------------------------------------------------------------ the header

BWAboutHeader::BWAboutHeader(ui::Rect frame) : View(frame) {
  setBackgroundColor(ui::Color::white());
  lblAppName = std::make_shared<ui::Label>();
  lblAppName->setOutlet("lblAppName");
  lblAppName->setFont(platform::Font{"Sans", 20, true});
  lblAppName->setTextColor(ui::Color::rgb(51, 51, 51));
  lblAppName->setTextAlignment(ui::TextAlignment::Center);
  addSubview(lblAppName);
  lblAppVersion = std::make_shared<ui::Label>();
  lblAppVersion->setOutlet("lblAppVersion");
  lblAppVersion->setFont(platform::Font{"Sans", 14, false});
  lblAppVersion->setTextColor(ui::Color::rgb(120, 120, 120));
  lblAppVersion->setTextAlignment(ui::TextAlignment::Center);
  addSubview(lblAppVersion);
  // The application's picture, and over it the button whose tap is told to the delegate.
  mIcon = std::make_shared<ui::ImageView>();
  mIcon->setOutlet("appIcon");
  mIcon->setContentMode(ui::ContentMode::AspectFit);
  mIcon->setImage(applicationIcon());
  addSubview(mIcon);
  mButton = std::make_shared<ui::Button>();
  mButton->setOutlet("btnSystemSettings");
  // The button is a member of the header, so its action reaches the header through a plain this; a
  // button kept beyond its header would leave that pointer dangling.
  mButton->addAction(ui::TouchUpInside, [this](ui::Control&) { clickSystemSettings(); });
  addSubview(mButton);
  setupUi();
}

// Writes to both labels without a null check, so the constructor calls it after they are made.
void BWAboutHeader::setupUi() {
  lblAppVersion->setText(ui::formatLocalized("v %@", {BWConfig::bundleShortVersion()}));
  lblAppName->setText(BWUtils::systemDisplayName());
}

void BWAboutHeader::clickSystemSettings() {
  // The controller owns the header and is its delegate, so a strong pointer here would make a
  // cycle. With the delegate gone, the tap is dropped.
  if (auto d = delegate.lock()) d->aboutHeaderClicked(*this);
}

void BWAboutHeader::layoutSubviews() {
  const ui::Rect b = bounds();
  mIcon->setFrame({(b.size.width - 64) / 2, 16, 64, 64});
  // The button copies the icon's frame, so the icon must be placed first. In a header 320 wide
  // both sit at x = (320 - 64) / 2 = 128.
  mButton->setFrame(mIcon->frame());
  lblAppName->setFrame({0, 86, b.size.width, 26});
  lblAppVersion->setFrame({0, 114, b.size.width, 20});
}

void BWAboutHeader::draw(ui::Painter& p, const ui::Rect& b) {
  // The line comes after the base view's own drawing, which therefore cannot cover it.
  View::draw(p, b);
  BWDrawBottomLine(p, b);
}

// ------------------------------------------------------------------------------ the screen

BWAboutController::BWAboutController() { sceneId = kSceneId; }

BWAboutController::~BWAboutController() = default;

void BWAboutController::registerScene() {
  // The controller has to be held by a shared_ptr from the start: loadView and viewDidLoad call
  // weak_from_this and shared_from_this on it.
  ui::Storyboard::shared().registerScene(kSceneId,
                                         [] { return std::make_shared<BWAboutController>(); });
}

bool BWAboutController::needShowBBS() { return BWNeedShowBBS(); }

void BWAboutController::loadView() {
  auto root = makeRootView(&BWAboutController::layoutScreen);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The views belong to the controller and keep their handlers, so a strong capture would form a
  // cycle and the screen would not be freed. This helper gives null once the controller is gone,
  // and the handlers test for that.
  auto self = [weak]() -> BWAboutController* {
    auto s = weak.lock();
    return s ? static_cast<BWAboutController*>(s.get()) : nullptr;
  };
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);
  mBanner = BWAddBanner(*root);
  mBtnBack = BWAddBannerBack(*mBanner, "btnBack", [self] {
    if (auto* s = self()) s->clickBack();
  });
  mLblTitle = BWAddBannerTitle(*mBanner, isPad(), BWLocalizedString("menu_about"));
  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  tableView->setOutlet("tableView");
  root->addSubview(tableView);
  mButtonBar = std::make_shared<ui::View>();
  mButtonBar->setOutlet("buttonBar");
  root->addSubview(mButtonBar);
  // Makes a button and puts it into mButtonBar, which must exist by then. The helper captures by
  // reference because it is used only during loadView; the action is moved into the button's
  // handler, as it has to outlast this call.
  auto button = [&](const char* outlet, const char* key, std::function<void()> action) {
    auto b = std::make_shared<ui::Button>();
    b->setOutlet(outlet);
    b->setTitle(BWLocalizedString(key));
    b->setTitleColor(BWAccentColor());
    b->setFont(platform::Font{"Sans", 15, false});
    b->addAction(ui::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
    mButtonBar->addSubview(b);
    return b;
  };
  mBtnWebSite = button("btnWebSite", "about_website", [self] {
    if (auto* s = self()) s->clickWebSite();
  });
  mBtnEmail = button("btnEmail", "about_email", [self] {
    if (auto* s = self()) s->clickEmail();
  });
  // An address that is not set is not offered: a button that can only say so is no way out.
  mBtnWebSite->setHidden(BWHandOver::address(siteKey()).empty());
  mBtnEmail->setHidden(BWHandOver::address(BWHandOver::kSupportMailKey).empty());
  // With both buttons hidden the bar goes as well, and layoutScreen then gives its height to the
  // list.
  mButtonBar->setHidden(mBtnWebSite->hidden() && mBtnEmail->hidden());
}

// The two exact tags zh-Hans and zh-Hant lead to the Chinese key; any other answer, an empty one
// included, falls to kSiteKey.
const char* BWAboutController::siteKey() {
  const std::string language = BWUtils::preferredLanguage();
  const bool chinese = language == "zh-Hans" || language == "zh-Hant";
  return chinese ? BWHandOver::kSiteChineseKey : BWHandOver::kSiteKey;
}

void BWAboutController::viewDidLoad() {
  // The "NEW" mark follows what the version lookup finds; it may tell from another thread.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  mVersionObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWConfig::kDiscoverNewVersion, [weak](const platform::notify::Notification&) {
        // Views are touched on the main thread, so the work is moved there first. The weak pointer
        // is locked only when that work runs, which covers a screen closed in between.
        BWThreadUtils::mainAsyncRun([weak] {
          if (auto self = weak.lock()) static_cast<BWAboutController*>(self.get())->discoverNewVersion();
        });
      });
  // Rating needs a store to rate in; checking for a version is always offered, and says so
  // when there is nowhere to look.
  mRows = {Row::CheckVersion};
  // CheckVersion stays at index 0 whatever is added here, as the badge and the reload in
  // discoverNewVersion both address row 0. The forum has no fixed place: it is row 2 with a store
  // page and row 1 without, so code must ask mRows for the kind.
  if (!BWHandOver::address(BWHandOver::kStorePageKey).empty()) mRows.push_back(Row::Rate);
  if (needShowBBS() && !BWHandOver::address(BWHandOver::kForumKey).empty())
    mRows.push_back(Row::Forum);
  // Titles follow the order of mRows, which keeps the two lists in step. The loop appends, so it
  // relies on mTitles being empty when it starts.
  for (Row row : mRows) {
    mTitles.push_back(row == Row::CheckVersion ? BWLocalizedString("about_0")
                      : row == Row::Rate       ? BWLocalizedString("about_2")
                                               : std::string(kForumTitle));
  }
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  mHeader = std::make_shared<BWAboutHeader>(ui::Rect{0, 0, 320, kHeaderHeight});
  mHeader->setOutlet("aboutHeader");
  mHeader->delegate =
      std::static_pointer_cast<BWAboutHeaderDelegate>(std::static_pointer_cast<BWAboutController>(shared_from_this()));
  auto me = std::static_pointer_cast<BWAboutController>(shared_from_this());
  // The table is connected only after the titles and the header exist, because its callbacks read
  // both.
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(me));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(me));
  tableView->reloadData();
  layoutScreen();
}

void BWAboutController::layoutScreen() {
  // The frames below need the root view's bounds and the table, so a call before they exist does
  // nothing.
  if (!isViewLoaded() || !tableView) return;
  const ui::Rect b = view()->bounds();
  const double top = BWLayoutBanner(*mBanner, b.size.width, mBtnBack.get(), mLblTitle.get());
  // A hidden bar takes no height. Otherwise it gets 64, or what the banner leaves if that is less:
  // in a view 100 high with the banner ending at 60, the bar gets 40 and the list 0.
  const double bar =
      mButtonBar->hidden() ? 0 : std::min(kButtonBarHeight, std::max(0.0, b.size.height - top));
  // The bar spans the window; the list and the bar's buttons keep to a readable column.
  const BWColumn column = BWReadableColumn(b.size.width);
  tableView->setFrame({column.x, top, column.width, std::max(0.0, b.size.height - top - bar)});
  mButtonBar->setFrame({0, b.size.height - bar, b.size.width, bar});
  // The buttons offered share the column's width.
  std::vector<ui::Button*> shown;
  for (ui::Button* button : {mBtnWebSite.get(), mBtnEmail.get()}) {
    if (!button->hidden()) shown.push_back(button);
  }
  // Counting at least one button keeps the division below defined when both are hidden.
  const double count = double(std::max<std::size_t>(1, shown.size()));
  // Gaps of 10 lie at both ends and between the buttons. A column of 320 with two buttons gives
  // (320 - 30) / 2 = 145 each, at 10 and 165 from the column's left edge.
  const double w = std::max(0.0, (column.width - 10 * (count + 1)) / count);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    shown[i]->setFrame({column.x + 10 + double(i) * (w + 10), 10, w, std::max(0.0, bar - 20)});
  }
}

void BWAboutController::discoverNewVersion() {
  // Reloading row 0 has its cell built again, and that is where hasNewVersion is read. Before the
  // table exists there is nothing to reload, and the first build picks the mark up by itself.
  if (isViewLoaded() && tableView) tableView->reloadRowsAtIndexPaths({{0, 0}});
}

void BWAboutController::clickBack() { dismissViewController(true); }

int BWAboutController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return int(mTitles.size());
}

std::shared_ptr<ui::TableViewCell> BWAboutController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  auto cell = table.dequeueReusableCell("about_cell");
  // A reused cell still carries what an earlier row put on it, so text, accessory view and red dot
  // are all set or cleared below, whichever row it now serves.
  if (!cell) cell = std::make_shared<ui::TableViewCell>("about_cell");
  cell->setOutlet("about_cell");
  // A negative row counts as row 0; a row past the end gets an empty title.
  const std::size_t row = std::size_t(std::max(0, ip.row));
  cell->textLabel()->setText(row < mTitles.size() ? mTitles[row] : std::string());
  cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
  // Row 0 carries the "NEW" badge while a newer version is known; no other row has an
  // accessory view.
  if (row == 0 && BWConfig::defaultConfig()->hasNewVersion()) {
    cell->setAccessoryView(BWVersionHintView::make(ui::Rect{0, 0, 38, 20}));
  } else {
    cell->setAccessoryView(nullptr);
  }
  // The forum's row: a red dot until the forum was visited once.
  if (ui::View* old = cell->contentView()->viewWithTag(kRedDotTag)) old->removeFromSuperview();
  // The dot depends on the row's kind and not on its number. Any old dot has been taken off just
  // above, so a cell does not gather two.
  if (row < mRows.size() && mRows[row] == Row::Forum && !BWUserDefaultUtils::getAccessBBS()) {
    auto dot = std::make_shared<ui::ImageView>(ui::Rect{275, 23, 10, 10});
    dot->setImage(ui::UiImage::named("ic_red_dot"));
    dot->setTag(kRedDotTag);
    dot->setOutlet("redDot");
    cell->contentView()->addSubview(dot);
  }
  return cell;
}

// The row's action runs here, before any selection, because the empty result refuses the
// selection.
std::optional<ui::IndexPath> BWAboutController::tableViewWillSelectRowAtIndexPath(ui::TableView& table,
                                                                                 ui::IndexPath ip) {
  const std::size_t index = std::size_t(std::max(0, ip.row));
  // A row past the end leaves this empty; an empty value equals none of the kinds, so such a tap
  // does nothing.
  const std::optional<Row> row =
      index < mRows.size() ? std::optional<Row>(mRows[index]) : std::nullopt;
  // This must be tested before the shared branch below, where openPage would show the general
  // message about a missing address instead of the one that names the running version.
  if (row == Row::CheckVersion && BWHandOver::address(BWHandOver::kStorePageKey).empty()) {
    BWDataCollection::clickCheckVersion(true);
    toast(
        ui::formatLocalized(BWLocalizedString("about_no_store"), {BWConfig::bundleShortVersion()}));
  } else if (row == Row::CheckVersion || row == Row::Rate) {
    // Both rows open the same store page; the flag is true for the version check and false for
    // rating.
    BWDataCollection::clickCheckVersion(row == Row::CheckVersion);
    openPage(BWHandOver::kStorePageKey);
  } else if (row == Row::Forum) {
    // On the first visit the setting is stored, so cells built later have no dot, and the cell now
    // in the table, if there is one, loses its dot directly. The notification goes out on this
    // first visit only, even if the page then fails to open.
    if (!BWUserDefaultUtils::getAccessBBS()) {
      BWUserDefaultUtils::setAccessBBS(true);
      if (auto cell = table.cellForRowAtIndexPath(ip)) {
        while (ui::View* dot = cell->contentView()->viewWithTag(kRedDotTag)) dot->removeFromSuperview();
      }
      platform::notify::NotificationCenter::defaultCenter().post(kBWNotificationAccessBBS);
    }
    openPage(BWHandOver::kForumKey);
  }
  return std::nullopt;  // no row stays selected
}

double BWAboutController::tableViewHeightForHeaderInSection(ui::TableView&, int) {
  return kHeaderHeight;
}

std::shared_ptr<ui::View> BWAboutController::tableViewViewForHeaderInSection(ui::TableView&, int) {
  return mHeader;
}

void BWAboutController::clickWebSite() {
  openPage(siteKey());
  BWDataCollection::clickWebHome();
}

void BWAboutController::clickEmail() {
  const std::string to = BWHandOver::address(BWHandOver::kSupportMailKey);
  // The button is hidden when no address is set, but this method is public and reads the setting
  // afresh, so it checks again.
  if (to.empty()) {
    toast(BWLocalizedString("address_not_set"));
    return;
  }
  if (!BWHandOver::canSendMail()) {
    toast(BWLocalizedString("email_no"));
    return;
  }
  const std::string subject = BWLocalizedString("email_title");
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The answer may come after the screen has closed, hence the weak pointer; only a failure is
  // reported to the user.
  BWHandOver::mail(BWHandOver::mailtoUrl(to, subject, subject), [weak](bool ok) {
    auto self = weak.lock();
    if (!ok && self) static_cast<BWAboutController*>(self.get())->toast(BWLocalizedString("email_no"));
  });
  // Reached only with an address set and mail available, and whatever the callback reports. A web
  // site tap, in contrast, is recorded even when no page could be opened.
  BWDataCollection::clickFeedbackByEmail();
}

void BWAboutController::openPage(const std::string& key) {
  const std::string url = BWHandOver::address(key);
  if (url.empty()) {
    toast(BWLocalizedString("address_not_set"));
    return;
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The callback keeps its own copy of the address because the failure message names it, escaped
  // for display.
  BWHandOver::openPage(url, [weak, url](bool ok) {
    auto self = weak.lock();
    if (!ok && self)
      static_cast<BWAboutController*>(self.get())
          ->toast(ui::formatLocalized(BWLocalizedString("open_no_program"),
                                      {sdk::common::escapeForDisplay(url)}));
  });
}

void BWAboutController::toast(const std::string& text) {
  // The toast is shown over the screen's view, so without a loaded view the text is dropped.
  if (isViewLoaded()) ui::Toast::show(view().get(), text);
}
