/*
 * Runs the settings screen: a cover picture with the avatar and the name field over it, and a
 * table of rows below. loadView makes the views, viewDidLoad fills them and adds the avatar picker
 * panel, and layoutScreen places them. A picked picture goes through pickedImage, which fits it
 * and starts a transition, and then through prepareForSegue, which hands it to a cropper together
 * with a block that stores the result. mPickerStatus chooses the cropper, so it has to be set
 * before the picker answers. Avatar changes are saved at once, the typed name only in clickBack.
 */
#include "app/screens/settings/BWSettingsController.h"

#include <algorithm>
#include <mutex>

#include "app/cloud/BWConfig.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWFileImporter.h"
#include "app/screens/settings/BWCustomAvatarController.h"
#include "app/screens/settings/BWCustomCoverController.h"
#include "app/service/BWShareService.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWScreenServices.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "app/ui/dialogs/AlertView.h"
#include "core/common/DisplayText.h"
#include "core/common/StringUtils.h"
#include "platform/ui/controls/Toolbar.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/text/Text.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kMainClass = "BWMainController";
// The avatar panel and the name field as designed for a phone.
constexpr double kAvatarSide = 72;
// The gap counts on a phone only; on a tablet layoutScreen centres the name between the avatar and
// the cover's foot.
constexpr double kNameWidth = 180, kNameHeight = 30, kNameGap = 8;
// The cover's height when the main screen has not set one (a phone's header).
constexpr double kDefaultCoverHeight = 170, kDefaultCoverHeightPad = 300;
// The back control's height on the cover, within the 44 points a bar would give it.

BWScreenServices<BWSettingsController::Services> gServices;

// A settings row: title and description on a line each, shrunk to fit, and a switch at the
// right edge on the rows that have one.
class BWSettingsCell : public ui::TableViewCell {
 public:
  using TableViewCell::TableViewCell;
  const char* className() const override { return "BWSettingsCell"; }
  // Null until the data source makes it, so the layout checks it first. A hidden switch takes no
  // room.
  std::shared_ptr<ui::Switch> accessory;
  // The base class places the labels first; this pass then only changes their widths and font
  // sizes, keeping their origins.
  void layoutSubviews() override {
    TableViewCell::layoutSubviews();
    const ui::Rect b = bounds();
    // Room kept free at the right of the labels. With a switch 50 points wide it grows to 15 + 50
    // + 10 = 75, so in a cell 320 wide a label starting at 15 gets 320 - 15 - 75 = 230 points.
    double right = 15;
    if (accessory && !accessory->hidden()) {
      const ui::Size s = accessory->bounds().size;
      accessory->setFrame(
          {b.size.width - 15 - s.width, (b.size.height - s.height) / 2, s.width, s.height});
      right += s.width + 10;
    }
    for (ui::Label* label : {textLabel(), detailTextLabel()}) {
      ui::Rect f = label->frame();
      // A cell narrower than the margins gives a width of zero, never a negative one.
      f.size.width = std::max(0.0, b.size.width - f.origin.x - right);
      label->setFrame(f);
      platform::Font font = label->style().font;
      // The size starts again from 16 or 12 on each pass. Starting from the label's present size
      // would keep a reused cell at the small size an earlier, longer text had needed.
      font.size = label == textLabel() ? 16 : 12;
      font.size = ui::fittingFontSize(label->text(), font, f.size.width);
      label->setFont(font);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------- services

BWSettingsController::Services BWSettingsController::Services::standard() {
  Services s;
  s.clearHistory = [](std::function<void(bool)> done) {
    BWShareService::defaultShareService()->clearSharerecordOnCompletion(std::move(done));
  };
  return s;
}

BWSettingsController::Services BWSettingsController::services() { return gServices.get(); }

// clearHistory fetches the services each time it runs, so a replaced set counts from the next
// clearing on.
void BWSettingsController::setServices(Services s) { gServices.set(std::move(s)); }

// Turns the typed text into the name to store, or nullopt when nothing usable is left; clickBack
// then keeps the old name. For example, "A", a line feed and "B" become "AB".
std::optional<std::string> BWSettingsController::storedUserName(const std::string& typed) {
  if (BWString::isEmpty(typed)) return std::nullopt;
  // Controls and bidi characters would reach peers as they are (the name travels in every
  // presence datagram): they go, and the rest is cut at a character to what the datagram
  // carries.
  std::string clean;
  // One wchar_t is taken as one whole code point, which relies on a 32-bit wchar_t as on Linux.
  for (wchar_t c : BWString::getwstring(typed)) {
    const auto cp = static_cast<char32_t>(c);
    if (!sdk::common::isControlOrBidi(cp)) sdk::common::appendUtf8(&clean, cp);
  }
  // The cut comes after the filtering, so characters that are dropped anyway do not use up the
  // byte limit.
  clean = sdk::common::sanitizeUtf8(clean, kMaxNameBytes);
  // Checked a second time because the filtering can empty a name, for instance one made of bidi
  // marks alone.
  if (BWString::isEmpty(clean)) return std::nullopt;
  return clean;
}

// ------------------------------------------------------------------------ the screen

BWSettingsController::BWSettingsController() { sceneId = kSceneId; }

// Has to run before the main screen performs "main_settings". It also registers what this screen
// needs later: the picker panel's nibs, which viewDidLoad loads by name, and the scenes of both
// croppers.
void BWSettingsController::registerScene() {
  auto& board = ui::Storyboard::shared();
  BWAvatarPickerView::registerNibs();
  board.registerScene(kSceneId, [] { return std::make_shared<BWSettingsController>(); });
  board.registerTransition(kMainClass, "main_settings", kSceneId, ui::SegueKind::Push);
  BWCustomCoverController::registerScene();
  BWCustomAvatarController::registerScene();
}

// Needs the screen to be owned by a shared_ptr already, as the scene's factory makes it, so it
// cannot be used in the constructor.
std::shared_ptr<BWSettingsController> BWSettingsController::self() {
  return std::static_pointer_cast<BWSettingsController>(shared_from_this());
}

// The order of the addSubview calls is the stacking order: the cover goes in first so that the
// avatar and the name field lie over it.
void BWSettingsController::loadView() {
  auto root = makeRootView(&BWSettingsController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  // The views belong to the screen and keep their actions, so an action holding the screen
  // strongly would form a cycle and neither would be freed.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  setView(root);
  auto screen = [weak] { return std::static_pointer_cast<BWSettingsController>(weak.lock()); };

  imgCover = std::make_shared<ui::ImageView>(ui::Rect{});
  imgCover->setOutlet("imgCover");
  imgCover->setContentMode(ui::ContentMode::AspectFill);
  // AspectFill lets the picture reach past the view on one axis; without clipping it would spill
  // over the table or the title bar.
  imgCover->setClipsToBounds(true);
  root->addSubview(imgCover);

  // The title bar of every screen above the cover, as the main screen's is above its header:
  // back is where and what it is everywhere.
  mTitleBar = BWTitleBar::add(*root, "btnBack", "lblTitle", [screen] {
    if (auto self = screen()) self->clickBack();
  });
  mTitleBar.title->setText(BWLocalizedString("menu_settings"));

  panelAvatar = std::make_shared<ui::View>(ui::Rect{});
  panelAvatar->setOutlet("panelAvatar");
  root->addSubview(panelAvatar);
  btnAvatar = std::make_shared<ui::Button>(ui::Rect{});
  btnAvatar->setOutlet("btnAvatar");
  btnAvatar->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  // Needed for the round avatar: layoutScreen sets the corner radius, and the clipping cuts the
  // picture to it.
  btnAvatar->setClipsToBounds(true);
  btnAvatar->setBorder(ui::Color::white(), 2);
  btnAvatar->addAction(ui::TouchUpInside, [screen](ui::Control&) {
    if (auto self = screen()) self->clickAvatar();
  });
  panelAvatar->addSubview(btnAvatar);

  txtUserName = std::make_shared<ui::TextField>(ui::Rect{});
  txtUserName->setOutlet("txtUserName");
  txtUserName->placeholder = BWLocalizedString("setting_name_placeholder");
  txtUserName->font = platform::Font{"Sans", 15, false};
  // Return only closes the keyboard; the name is not stored here.
  txtUserName->onReturn = [](ui::TextField& field) { field.resignFirstResponder(); };
  root->addSubview(txtUserName);

  tableView = std::make_shared<ui::TableView>(ui::Rect{});
  tableView->setOutlet("tableView");
  tableView->setBackgroundColor(ui::Color::clear());
  root->addSubview(tableView);
}

// The order matters: the row texts are ready before the table gets its data source, and the user
// is loaded before the avatar is drawn.
void BWSettingsController::viewDidLoad() {
  // 1.
  for (int i = 0; i < kRowCount; ++i) {
    // The keys end in the row's number, "setting_title_0" for the first row, so moving a row means
    // renumbering its texts and the row checks in the table methods.
    mTitles[std::size_t(i)] = BWLocalizedString("setting_title_" + std::to_string(i));
    mDescriptions[std::size_t(i)] = BWLocalizedString("setting_description_" + std::to_string(i));
  }
  mPickerStatus = PickNone;
  BWViewController::viewDidLoad();
  auto me = self();

  // 2, 3. The dimming control exists from the start, hidden; the cover shows the home cover.
  fullScreenControl()->setHidden(true);
  imgCover->setImage(BWUIUtils::coverImage());

  // 5. The picker panel, closed.
  const bool pad = isPad();
  // Null when the nib does not load. The screen then works without the panel, since the methods
  // using avatarPicker check for null.
  auto picker = BWUtils::loadNibNamedAs<BWAvatarPickerView>(
      pad ? std::string(BWAvatarPickerView::kNibName) + "_ipad" : BWAvatarPickerView::kNibName,
      this);
  if (picker) {
    picker->delegate = std::static_pointer_cast<BWAvatarPickerViewDelegate>(me);
    picker->setBackgroundColor(ui::Color::clear());
    // toggleView takes hidden to mean closed, so the panel has to start hidden for the first tap
    // on the avatar to open it.
    picker->setHidden(true);
    picker->setOutlet("avatarPicker");
    // The view hierarchy keeps the panel alive; avatarPicker is only a weak reference to it.
    view()->addSubview(picker);
    avatarPicker = picker;
  }

  // 6. The name field: its background and a bar with Done above the keyboard.
  auto background = ui::UiImage::named("bg_edit_setting")->stretchable(2, 2);
  auto fieldBackground = std::make_shared<ui::ImageView>(background);
  fieldBackground->setOutlet("txtUserNameBackground");
  fieldBackground->setUserInteractionEnabled(false);
  // Placed just below the field so that it never covers the text. No member keeps it: layoutScreen
  // finds it again by its outlet name, so the two strings must stay the same.
  view()->insertSubviewBelow(fieldBackground, txtUserName.get());
  mAccessory = std::make_shared<ui::Toolbar>(ui::Rect{0, 0, view()->bounds().size.width, 44});
  mAccessory->setOutlet("nameAccessory");
  mAccessory->setBackgroundColor(ui::Color::white());
  // Held weakly because the field owns the toolbar through inputAccessoryView, and the toolbar
  // owns this action.
  std::weak_ptr<ui::TextField> field = txtUserName;
  auto done = ui::BarButtonItem::make(
      ui::BarItemKind::Done, 64,
      [field] {
        if (auto f = field.lock()) f->resignFirstResponder();
      },
      "btnDone");
  done->title = BWLocalizedString("done");
  // The flexible space takes up the spare width and pushes Done to the right end.
  mAccessory->setItems({ui::BarButtonItem::make(ui::BarItemKind::FlexibleSpace), done});
  txtUserName->inputAccessoryView = mAccessory;

  // 8. No separator lines under the last row.
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(me));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(me));

  // 9.
  mLocalUser = BWUserInfo::localUser();
  txtUserName->setText(mLocalUser->userName());
  updateUserInfo();
  // The button gets its real size here, so layoutScreen draws the avatar once more at the right
  // scale.
  layoutScreen();
}

// Works out every frame from the view's present size, so it can be run again at any time after
// loadView; the open or closed state of the picker panel is kept.
void BWSettingsController::layoutScreen() {
  // Nothing can be placed until loadView has made the views.
  if (!imgCover) return;
  const ui::Size size = view()->bounds().size;
  const bool pad = isPad();
  // 2, 3. The cover as the main screen's header; the table below it. The cover spans the
  // window; the table and the picker panel keep to a readable column in a wide one.
  const BWColumn column = BWReadableColumn(size.width);
  const ui::Size cover = BWUIUtils::uiConfig().coverSize();
  mCoverHeight =
      cover.height > 0 ? cover.height : (pad ? kDefaultCoverHeightPad : kDefaultCoverHeight);
  // Gives the title bar's foot, where the cover starts.
  const double top = mTitleBar.layout(size.width);
  const double coverBottom = top + mCoverHeight;
  imgCover->setFrame({0, top, size.width, mCoverHeight});
  // On a screen too short for the cover the table gets a height of zero instead of a negative one.
  tableView->setFrame(
      {column.x, coverBottom, column.width, std::max(0.0, size.height - coverBottom)});

  // 4. The avatar panel centred over the cover; on a tablet lower and larger.
  mDesignedAvatarFrame = {(size.width - kAvatarSide) / 2,
                          top + mCoverHeight / 2 - 16 - kAvatarSide / 2, kAvatarSide, kAvatarSide};
  ui::Rect avatar = mDesignedAvatarFrame;
  if (pad) {
    // The tablet's avatar grows around its centre, which is first moved down, so it stays in the
    // middle of the width.
    const double side = kAvatarSide * kPadAvatarScale;
    const ui::Point centre{avatar.midX(), avatar.midY() + kPadAvatarDrop};
    avatar = {centre.x - side / 2, centre.y - side / 2, side, side};
  }
  panelAvatar->setFrame(avatar);
  btnAvatar->setFrame({0, 0, avatar.size.width, avatar.size.height});
  // A radius of half the side makes the square button a circle.
  btnAvatar->setCornerRadius(avatar.size.width / 2);
  // The avatar is drawn to the button's size, which may have changed.
  updateUserInfo();

  // 7. The name under the avatar; on a tablet halfway between it and the cover's foot.
  double nameCentre = avatar.maxY() + kNameGap + kNameHeight / 2;
  if (pad) nameCentre = (avatar.maxY() + coverBottom) / 2;
  const ui::Rect name{(size.width - kNameWidth) / 2, nameCentre - kNameHeight / 2, kNameWidth,
                      kNameHeight};
  txtUserName->setFrame(name);
  if (auto* background = view()->viewWithOutlet("txtUserNameBackground")) {
    // The background is 4 points wider than the field on either side, so the text does not touch
    // its edge.
    background->setFrame(name.inset(-4, 0));
  }

  // 5. The picker panel folds down from the avatar panel's foot.
  mAvatarPickerOriginFrame = {column.x, avatar.maxY(), column.width,
                              pad ? kPickerHeightPad : kPickerHeight};
  mAvatarPickerHideFrame = mAvatarPickerOriginFrame;
  // Open and closed frames differ only in height, which is what makes the panel fold instead of
  // slide.
  mAvatarPickerHideFrame.size.height = 0;
  if (auto picker = avatarPicker.lock()) {
    // An open panel takes the new open frame and stays open; one that is hidden or without height
    // takes the closed frame.
    const bool open = !picker->hidden() && picker->frame().size.height > 0;
    picker->setFrame(open ? mAvatarPickerOriginFrame : mAvatarPickerHideFrame);
    view()->bringSubviewToFront(picker.get());
  }
}

// --------------------------------------------------------------------------- panels

void BWSettingsController::toggleView(const std::shared_ptr<ui::View>& panel, ui::Rect showFrame,
                                      ui::Rect hideFrame) {
  // Opens a hidden panel and closes a visible one, moving it between the two frames. A null panel,
  // as when the nib did not load, is ignored.
  if (!panel) return;
  auto dimming = fullScreenControl();
  const bool opening = panel->hidden();
  ui::Rect target = hideFrame;
  if (opening) {
    dimming->setHidden(false);
    // The dimming comes to the front first and the panel after it. The other way round, the
    // dimming would cover the panel and take its taps.
    view()->bringSubviewToFront(dimming.get());
    view()->bringSubviewToFront(panel.get());
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    std::weak_ptr<ui::View> weakPanel = panel;
    // Closes this panel when the dimming is tapped: by then the panel is visible, so a second
    // toggleView folds it away. The block is stored in the screen itself, hence the weak
    // references.
    mHideBlock = [weak, weakPanel, showFrame, hideFrame] {
      auto me = std::static_pointer_cast<BWSettingsController>(weak.lock());
      auto p = weakPanel.lock();
      if (me && p) me->toggleView(p, showFrame, hideFrame);
    };
    target = showFrame;
  }
  // The panel has to be visible while it unfolds; when closing it is visible already.
  panel->setHidden(false);
  std::weak_ptr<ui::View> weakPanel = panel;
  std::weak_ptr<ui::Control> weakDimming = dimming;
  ui::animate(
      kPanelDuration, [panel, target] { panel->setFrame(target); },
      [opening, weakPanel, weakDimming](bool finished) {
        // Only a closing that ran to its end hides the two views. Hiding them when the animation
        // starts would make the panel vanish without folding, and an interrupted closing leaves
        // them as they are.
        if (opening || !finished) return;
        if (auto d = weakDimming.lock()) d->setHidden(true);
        if (auto p = weakPanel.lock()) p->setHidden(true);
      },
      panel.get());
}

void BWSettingsController::hideAvatarPicker() {
  auto picker = avatarPicker.lock();
  // Without this check toggleView would open a panel that is already closed.
  if (picker && !picker->hidden()) {
    toggleView(picker, mAvatarPickerOriginFrame, mAvatarPickerHideFrame);
  }
}

void BWSettingsController::clickAvatar() {
  toggleView(avatarPicker.lock(), mAvatarPickerOriginFrame, mAvatarPickerHideFrame);
}

void BWSettingsController::fullScreenControlClicked(ui::Control& sender) {
  (void)sender;
  auto dimming = fullScreenControl();
  // The block is kept after a panel closes; it runs only while the dimming shows.
  if (mHideBlock && !dimming->hidden()) {
    // Runs a copy, so mHideBlock may be given a new block meanwhile without destroying the one
    // that is running.
    auto block = mHideBlock;
    block();
  }
}

// With the picker panel showing, back only folds it away; otherwise it leaves the screen as the
// title bar's button does, storing the name. Both ways return true, since both have acted on it.
bool BWSettingsController::backAction() {
  auto picker = avatarPicker.lock();
  if (picker && !picker->hidden()) {
    hideAvatarPicker();
    return true;
  }
  clickBack();
  return true;
}

void BWSettingsController::clickBack() {
  // Keeps the screen alive to the end of the method, as closing may drop its last owner.
  auto keep = shared_from_this();
  if (txtUserName->isFirstResponder()) txtUserName->resignFirstResponder();
  if (mLocalUser) {
    // A name with nothing usable in it is passed over without a message, and the stored one stays.
    if (auto name = storedUserName(txtUserName->text())) {
      mLocalUser->setUserName(*name);
      BWUserInfo::saveToLocalUserInfo(*mLocalUser);
    }
  }
  closeMeAnimated(true);
}

void BWSettingsController::clickConfirmReceive(bool on) {
  BWConfig::defaultConfig()->setConfirmRecieve(on);
}

void BWSettingsController::clickAutoImport(bool on) {
  // The running importer follows at once, not only at the next start.
  BWConfig::defaultConfig()->setAutoImport(on);
  BWFileImporter::defaultImporter().setAutoImportVideo(on);
  BWFileImporter::defaultImporter().setAutoImportPhoto(on);
}

// Can be called at any time: layoutScreen may run before viewDidLoad has loaded the user, and then
// there is nothing to draw.
void BWSettingsController::updateUserInfo() {
  if (!mLocalUser || !btnAvatar) return;
  const platform::Image avatar = mLocalUser->avatarImage();
  if (avatar.empty()) {
    btnAvatar->setImage(nullptr);
    return;
  }
  // Drawn to fill the button whatever the picture's pixels.
  const double side = std::max(1.0, btnAvatar->bounds().size.width);
  // The last argument is the picture's pixels per point: one 640 pixels wide on a button of 72
  // points gets 640 / 72, about 8.9, and so shows 72 points wide.
  btnAvatar->setImage(std::make_shared<ui::UiImage>(avatar, "avatar", avatar.width() / side),
                      ui::StateNormal);
}

// ----------------------------------------------------------------------------- rows

int BWSettingsController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return kRowCount; }

std::shared_ptr<ui::TableViewCell> BWSettingsController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  // Null when there is no cell to reuse; a new one is then made with its switch and action.
  auto cell = std::dynamic_pointer_cast<BWSettingsCell>(table.dequeueReusableCell(kCellId));
  if (!cell) {
    cell = std::make_shared<BWSettingsCell>(kCellId);
    cell->setBackgroundColor(ui::Color::white());
    // One switch per cell, shown on the rows that have one.
    cell->accessory = std::make_shared<ui::Switch>(ui::Rect{0, 0, 40, 22});
    cell->accessory->sizeToFit();
    cell->contentView()->addSubview(cell->accessory);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Added once when the cell is made, not on every reuse, or one tap would act several times.
    // The row is read from the tag at the time of the tap, so the same action serves whichever row
    // the cell shows.
    cell->accessory->addAction(ui::ValueChanged, [weak](ui::Control& control) {
      auto me = std::static_pointer_cast<BWSettingsController>(weak.lock());
      auto& sw = static_cast<ui::Switch&>(control);
      if (!me) return;
      if (sw.tag() == 1) me->clickConfirmReceive(sw.isOn());
      if (sw.tag() == 2) me->clickAutoImport(sw.isOn());
    });
  }
  const int row = ip.row;
  // A row out of range gets empty texts instead of reading past the arrays.
  const bool valid = row >= 0 && row < kRowCount;
  cell->textLabel()->setText(valid ? mTitles[std::size_t(row)] : std::string());
  cell->detailTextLabel()->setText(valid ? mDescriptions[std::size_t(row)] : std::string());
  cell->detailTextLabel()->setTextColor(ui::Color::rgb(140, 140, 146));
  // The switch's action goes by this tag, so it has to be set again each time the cell is used for
  // another row.
  cell->accessory->setTag(row);
  cell->accessory->setOutlet(row == 1   ? "switchConfirmReceive"
                             : row == 2 ? "switchAutoImport"
                                        : "");
  // Set on both kinds of row, because a reused cell may come from a row with a switch or from one
  // without.
  cell->accessory->setHidden(row != 1 && row != 2);
  // Read from the settings each time the row is shown, so the switch does not keep the state of
  // the row the cell had before.
  if (row == 1) cell->accessory->setOn(BWConfig::defaultConfig()->confirmRecieve());
  if (row == 2) cell->accessory->setOn(BWConfig::defaultConfig()->autoImport());
  // A reused cell may keep its size while its texts and switch change, so the label widths and
  // fonts have to be worked out again.
  cell->setNeedsLayout();
  return cell;
}

std::optional<ui::IndexPath> BWSettingsController::tableViewWillSelectRowAtIndexPath(
    ui::TableView&, ui::IndexPath ip) {
  // The rows act at the moment they would be selected. Rows 1 and 2 do nothing here, as their
  // switches do the work.
  if (ip.row == 0) showCoverSheet();
  if (ip.row == 3) askClearHistory();
  return std::nullopt;  // no row stays selected
}

// ----------------------------------------------------------------------------- cover

void BWSettingsController::showCoverSheet() {
  // The sheet's choices may be made after the screen has gone; they then do nothing.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto screen = [weak] { return std::static_pointer_cast<BWSettingsController>(weak.lock()); };
  auto pick = [screen](const std::any&) {
    auto me = screen();
    if (!me) return;
    me->mPoper = BWUIUtils::showPicker(BWUIUtils::kPickPhotos, *me,
                                       std::static_pointer_cast<BWImagePickerDelegate>(me));
    // Tells pickedImage that the picture is for the cover and not for the avatar.
    me->mPickerStatus = PickCover;
  };
  auto reset = [screen](const std::any&) {
    if (auto me = screen()) me->resetCover();
  };
  // Neither choice deletes anything: no red, the colour of deleting, for either.
  ActionSheet::initWithTitle(BWLocalizedString("setting_description_0"),
                             BWLocalizedString("cancel"), {}, {}, "", {}, {},
                             {{BWLocalizedString("setting_title_0"), pick, {}},
                              {BWLocalizedString("reset_cover"), reset, {}}})
      ->showInView(view().get());
}

void BWSettingsController::resetCover() {
  BWUIUtils::coverImageSave(nullptr);
  // Asks for the cover again after null was saved, so the screen shows whatever picture now counts
  // as the cover.
  imgCover->setImage(BWUIUtils::coverImage());
}

// ---------------------------------------------------------------------------- history

void BWSettingsController::askClearHistory() {
  // Nothing is cleared until OK is tapped; the cancel button has no action.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto clear = [weak](const std::any&) {
    if (auto me = std::static_pointer_cast<BWSettingsController>(weak.lock())) me->clearHistory();
  };
  auto alert = AlertView::initWithTitle(
      BWUtils::systemDisplayName(), BWLocalizedString("confirm_clear_cache"),
      BWLocalizedString("cancel"), {}, {}, {{BWLocalizedString("ok"), clear, {}}});
  alert->show();
}

void BWSettingsController::clearHistory() {
  if (mActivity) return;  // one clearing at a time
  // Also serves as the busy mark, so it is set before the service is called: a service that
  // answers at once then finds it and can take it away.
  mActivity = ui::Toast::show(view().get(), "", 0, true);
  auto clear = services().clearHistory;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Ends the clearing whether it worked or not. Resetting mActivity is what lets the user start
  // another one; only a failure shows a message.
  auto done = [weak](bool ok) {
    auto me = std::static_pointer_cast<BWSettingsController>(weak.lock());
    if (!me) return;
    if (me->mActivity) me->mActivity->hide();
    me->mActivity = nullptr;
    if (!ok) me->toast("clear_history_failed");
  };
  // Without a service the clearing counts as failed and goes through the same ending, so the busy
  // mark does not stay.
  if (!clear) {
    done(false);
    return;
  }
  clear(done);
}

// Takes the key of a localized text, not the text itself.
void BWSettingsController::toast(const std::string& key) {
  ui::Toast::show(view().get(), BWLocalizedString(key));
}

// --------------------------------------------------------------------------- avatar

void BWSettingsController::avatarPickerSelectedIcon(BWAvatarPickerView&, std::uint32_t icon) {
  // Stores the chosen icon at once and redraws the button; the panel stays open, so another icon
  // can be tried.
  if (!mLocalUser) return;
  mLocalUser->setUserIcon(static_cast<std::int32_t>(icon));
  BWUserInfo::saveToLocalUserInfo(*mLocalUser);
  updateUserInfo();
}

void BWSettingsController::avatarPickerClickedCamera(BWAvatarPickerView&) {
  BWUIUtils::showCameraType(BWUIUtils::kPickPhotos, *this,
                            std::static_pointer_cast<BWImagePickerDelegate>(self()));
  // Camera and album pictures both go to the avatar cropper.
  mPickerStatus = PickAvatarCamera;
  hideAvatarPicker();
}

void BWSettingsController::avatarPickerClickedAlbum(BWAvatarPickerView&) {
  BWUIUtils::showPicker(BWUIUtils::kPickPhotos, *this,
                        std::static_pointer_cast<BWImagePickerDelegate>(self()));
  mPickerStatus = PickAvatarAlbum;
  hideAvatarPicker();
}

// ---------------------------------------------------------------------- image picker

void BWSettingsController::imagePickerControllerDidFinishPickingMediaWithInfo(
    BWImagePickerController& picker, const BWPickedMedia& info) {
  // The screen has to outlive the dismissal and the transition that may follow it.
  auto keep = shared_from_this();
  // Dismissed without animation, as pickedImage may push a cropper straight afterwards.
  picker.dismissViewController(false);
  mPoper = nullptr;
  // A picture handed over directly is preferred; the file is read only when there is none.
  std::optional<platform::Image> image = info.image;
  // A library picture is read upright, and never larger than a bounded size.
  if (!image && !info.filePath.empty()) {
    image = platform::Image::decodeFileAtSize(info.filePath, kMaxPictureSide, kMaxPictureSide);
    if (!image || image->empty()) {
      toast("picture_unreadable");
      return;
    }
  }
  // Neither a picture nor a path, or an empty picture, ends here without a message.
  if (!image || image->empty()) return;
  pickedImage(*image);
}

// mPickerStatus keeps its old value, which does no harm because each way of opening a picker here
// sets it anew.
void BWSettingsController::imagePickerControllerDidCancel(BWImagePickerController& picker) {
  mPoper = nullptr;
  picker.dismissViewController(true);
}

// Sends the picture to the cropper that matches mPickerStatus; with any other status, such as
// PickNone, it is dropped.
void BWSettingsController::pickedImage(const platform::Image& image) {
  if (image.empty()) return;
  if (mPickerStatus == PickCover) {
    // The cover's window as this screen shows it (the main screen's header size, or this
    // screen's own when the main screen has set none): a zero size would reduce to nothing.
    platform::Image fitted = BWImage::imageFitSize(image, imgCover->bounds().size);
    // Passes the address of a local picture, so prepareForSegue must use it during this call and
    // not keep the pointer.
    performSegueWithIdentifier("custom_cover", &fitted);
  } else if (mPickerStatus == PickAvatarAlbum || mPickerStatus == PickAvatarCamera) {
    platform::Image fitted = BWImage::imageFitSize(image, platform::Size{640, 640});
    performSegueWithIdentifier("custom_avatar", &fitted);
  }
}

// The sender is cast without a check: whoever performs one of these two transitions has to pass a
// platform::Image or null. With null the cropper opens without a picture.
void BWSettingsController::prepareForSegue(ui::Segue& segue, void* sender) {
  const auto* image = static_cast<const platform::Image*>(sender);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  if (segue.identifier == "custom_cover") {
    auto cropper = std::dynamic_pointer_cast<BWCustomCoverController>(segue.destination);
    if (!cropper) return;
    if (image) cropper->setImage(*image);
    // The window is as large as the cover shown here, so the crop has the cover's proportions.
    cropper->setWindowSize(imgCover->bounds().size);
    cropper->setClipImageBlock([weak](const platform::Image& result) {
      auto me = std::static_pointer_cast<BWSettingsController>(weak.lock());
      if (!me || result.empty()) return;
      // The crop has one pixel for each point of the window, hence the scale of 1.
      auto picture = std::make_shared<ui::UiImage>(result, "cover", 1);
      // Saved before it is shown: if saving fails, the old cover stays on the screen and a message
      // appears.
      if (!BWUIUtils::coverImageSave(picture)) {
        me->toast("cover_not_saved");
        return;
      }
      me->imgCover->setImage(picture);
    });
  } else if (segue.identifier == "custom_avatar") {
    auto cropper = std::dynamic_pointer_cast<BWCustomAvatarController>(segue.destination);
    if (!cropper) return;
    if (image) cropper->setImage(*image);
    cropper->setClipImageBlock([weak](const platform::Image& result) {
      auto me = std::static_pointer_cast<BWSettingsController>(weak.lock());
      if (!me || result.empty() || !me->mLocalUser) return;
      // The picture is set on the user first, then saved, then drawn, so the button shows what the
      // user record holds.
      me->mLocalUser->setOriginImage(result);
      BWUserInfo::saveToLocalUserInfo(*me->mLocalUser);
      me->updateUserInfo();
    });
  }
}
