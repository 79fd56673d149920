#include "app/screens/history/BWHistoryCell.h"

#include <cmath>
#include <map>

#include "app/content/BWContactItem.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/DisplayText.h"
#include "core/content/ContentType.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Window.h"

namespace ui = platform::ui;
using sdk::content::CONTENT_TYPE_CONTACT;
using sdk::content::CONTENT_TYPE_MUSIC;
using sdk::content::CONTENT_TYPE_PHOTO;
using sdk::content::CONTENT_TYPE_VIDEO;

namespace {

// The row's geometry (points).
constexpr double kAvatarSide = 40;
constexpr double kEdge = 8;
constexpr double kThumbnailSide = 40;
constexpr double kTail = 8;         // the bubble's tail towards the avatar
constexpr double kButtonSide = 30;  // the row's button, where the panel opens
constexpr double kMaxRowWidth = 640;

const ui::Color kRed = ui::Color::rgb(255, 59, 48);          // the system's red
const ui::Color kLightGray = ui::Color::rgb(170, 170, 170);  // the system's light grey

// The picture of a platform image for a view: the application's pictures are drawn at two
// pixels a point. Rows showing the same bitmap (a kind's placeholder, a file type's icon)
// share one picture, so its pixels are made ready for drawing once, not once per row shown.
std::shared_ptr<ui::UiImage> pictureOf(const std::optional<platform::Image>& image) {
  if (!image || image->empty()) return nullptr;
  // Keyed by bitmap: a live picture holds its bitmap, so a key is never another bitmap's
  // while its picture lives; expired entries are swept as the table grows.
  static std::map<const void*, std::weak_ptr<ui::UiImage>> shared;
  std::weak_ptr<ui::UiImage>& slot = shared[image->pixbuf()];
  if (auto picture = slot.lock(); picture && picture->image().sameAs(*image)) return picture;
  auto picture = std::make_shared<ui::UiImage>(*image, "", 2);
  slot = picture;
  if (shared.size() > 256) std::erase_if(shared, [](const auto& e) { return e.second.expired(); });
  return picture;
}

// The panel's background: it takes the touches that reach it, so a press on its border does
// nothing rather than close the panel.
class PanelBackground : public ui::ImageView {
 public:
  const char* className() const override { return "HistoryCommandPanel"; }
  void touchesBegan(const ui::Touch&) override {}
  void touchesMoved(const ui::Touch&) override {}
  void touchesEnded(const ui::Touch&) override {}
  void touchesCancelled(const ui::Touch&) override {}
};

// The text shown for a name read from the database or sent by a peer.
std::string shownText(const std::optional<std::string>& text) {
  if (!text || text->empty()) return BWLocalizedString("unknown");
  return sdk::common::escapeForDisplay(*text);
}

// The name of a record as its row shows it: a contact's without its file extension.
std::string recordTitle(const BWShareRecord& record) {
  std::optional<std::string> name = record.name();
  const BWContentItemPtr item = record.contentItem();
  if (name && item && item->contentType() == CONTENT_TYPE_CONTACT) {
    const std::string ext = BWPathExtension(*name);
    if (!ext.empty()) name = name->substr(0, name->size() - ext.size() - 1);
  }
  return shownText(name);
}

// The peer line: the direction's word and the peer's name: its user's, else the device name the
// record stored when it was made (a peer no longer in the user table), else "unknown".
std::string peerLine(const char* key, const BWShareRecord& record) {
  const BWUserInfoPtr user = record.user();
  std::optional<std::string> name;
  if (user) name = user->userName();
  if (!name || name->empty()) name = record.deviceName();
  return ui::formatLocalized("%@ %@", {BWLocalizedString(key), shownText(name)});
}

// The picture of a record that has none of its own: an album's by its kind, a folder's, or
// that of an unknown file.
const char* placeholderName(const BWShareRecord& record) {
  if (record.recordType() != BWShareRecord::kRecordTypeCollection) return "ic_content_unknow";
  switch (record.contentType()) {
    case CONTENT_TYPE_PHOTO:
      return "ic_content_image";
    case CONTENT_TYPE_VIDEO:
      return "ic_content_video";
    case CONTENT_TYPE_MUSIC:
      return "ic_content_music";
    default:
      return "ico_folder_large";
  }
}

}  // namespace

std::shared_ptr<ui::UiImage> BWHistoryImageNamed(const std::string& name) {
  constexpr std::string_view kPng = ".png";
  if (name.size() > kPng.size() &&
      name.compare(name.size() - kPng.size(), kPng.size(), kPng) == 0) {
    return ui::UiImage::named(name.substr(0, name.size() - kPng.size()));
  }
  return ui::UiImage::named(name);
}

// ------------------------------------------------------------------------------ the row

BWHistoryCell::BWHistoryCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {
  showsSelection = false;
}

void BWHistoryCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  setupUi();
}

void BWHistoryCell::setupUi() { setBackgroundColor(ui::Color::clear()); }

void BWHistoryCell::draw(ui::Painter&, const ui::Rect&) {}

void BWHistoryCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = bounds();
  const bool right = bubbleOnRight();
  // On a wide window the rows keep to a centred column of a readable width.
  const double column = std::min(b.size.width, kMaxRowWidth);
  const double x0 = (b.size.width - column) / 2;
  if (auto avatar = imgAvatar.lock()) {
    avatar->setFrame({x0 + (right ? column - kEdge - kAvatarSide : kEdge),
                      (b.size.height - kAvatarSide) / 2, kAvatarSide, kAvatarSide});
  }
  auto bubble = pannel.lock();
  if (!bubble) return;
  const double besideAvatar = kEdge + kAvatarSide + 4;
  const double left = x0 + (right ? 12 : besideAvatar);
  const double width = std::max(0.0, column - besideAvatar - 12);
  bubble->setFrame({left, 4, width, std::max(0.0, b.size.height - 8)});
  const ui::Rect inner = bubble->bounds();
  if (auto background = pannelBackground.lock()) background->setFrame(inner);
  const double padLeft = right ? 8 : 8 + kTail;
  // The panel opens 88.5 points left and 38.5 right of the button's centre: a received row's
  // button keeps that much room from the window's edge too.
  const double padRight = right ? 8 + kTail : 8 + 10;
  if (auto thumbnail = imgThumbnail.lock()) {
    thumbnail->setFrame(
        {padLeft, (inner.size.height - kThumbnailSide) / 2, kThumbnailSide, kThumbnailSide});
  }
  const double buttonX = std::max(0.0, inner.size.width - padRight - kButtonSide);
  if (auto button = actionButton.lock()) {
    button->setFrame({buttonX, (inner.size.height - kButtonSide) / 2, kButtonSide, kButtonSide});
  }
  const double textX = padLeft + kThumbnailSide + 8;
  const double textWidth = std::max(0.0, buttonX - 4 - textX);
  if (auto title = lblTitle.lock()) title->setFrame({textX, 5, textWidth, 18});
  if (auto user = lblUser.lock()) user->setFrame({textX, 23, textWidth, 15});
  if (auto status = lblStatus.lock()) status->setFrame({textX, 38, textWidth, 15});
}

void BWHistoryCell::setShareRecord(const BWShareRecordPtr& record) {
  mShareRecord = record;
  if (!record) return;
  if (auto title = lblTitle.lock()) title->setText(recordTitle(*record));
  if (auto thumbnail = imgThumbnail.lock()) {
    auto picture = pictureOf(BWShareRecord::loadImage(*record));
    thumbnail->setImage(picture ? picture : BWHistoryImageNamed(placeholderName(*record)));
  }
  if (auto status = lblStatus.lock()) {
    if (std::optional<std::string> error = record->errorMessage()) {
      status->setText(*error);
      status->setTextColor(kRed);
    } else {
      status->setText(sdk::common::escapeForDisplay(record->showSize()));
      status->setTextColor(kLightGray);
    }
  }
}

void BWHistorySendCell::setupUi() {
  BWHistoryCell::setupUi();
  if (auto avatar = imgAvatar.lock())
    avatar->setImage(pictureOf(BWUserInfo::localUser()->avatarImage()));
  if (auto background = pannelBackground.lock()) {
    background->setImage(BWHistoryImageNamed("bg_frame_right")->stretchable(12, 22));
  }
}

void BWHistorySendCell::setShareRecord(const BWShareRecordPtr& record) {
  BWHistoryCell::setShareRecord(record);
  if (!record) return;
  if (auto user = lblUser.lock()) user->setText(peerLine("send_to", *record));
}

void BWHistoryReceiveCell::setupUi() {
  BWHistoryCell::setupUi();
  if (auto background = pannelBackground.lock()) {
    background->setImage(BWHistoryImageNamed("bg_frame_left")->stretchable(12, 22));
  }
}

void BWHistoryReceiveCell::setShareRecord(const BWShareRecordPtr& record) {
  BWHistoryCell::setShareRecord(record);
  if (!record) return;
  if (auto user = lblUser.lock()) user->setText(peerLine("recv_from", *record));
  if (auto avatar = imgAvatar.lock()) {
    const BWUserInfoPtr peer = record->user();
    std::shared_ptr<ui::UiImage> picture = peer ? pictureOf(peer->avatarImage()) : nullptr;
    avatar->setImage(picture ? picture : BWHistoryImageNamed("ic_avatar_1"));
  }
}

// ------------------------------------------------------------------------- the commands

std::vector<BWHistoryCell::Command> BWHistoryCell::commandsForRecord(const BWShareRecord& record) {
  const Command erase{kCommandErase, "erase_record.png", BWKey("erase_record")};
  auto view = [](const char* key) { return Command{kCommandView, "view_item.png", key}; };
  const Command import{kCommandImport, "import_item.png", BWKey("import_contact")};
  if (record.recordType() == BWShareRecord::kRecordTypeCollection) {
    const BWContentContainerPtr container = record.contentContainer();
    const int32_t type = container ? container->contentType() : record.contentType();
    // Only albums of photos or videos have somewhere to open; another collection offers no
    // view command, sent or received (it would open nothing).
    if (type == CONTENT_TYPE_PHOTO || type == CONTENT_TYPE_VIDEO)
      return {erase, view("view_album")};
    return {erase};
  }
  if (record.recordType() != BWShareRecord::kRecordTypeItem) return {erase};
  const BWContentItemPtr item = record.contentItem();
  switch (item ? item->contentType() : record.contentType()) {
    case CONTENT_TYPE_PHOTO:
      return {erase, view("view_photo")};
    case CONTENT_TYPE_VIDEO:
      return {erase, view("view_video")};
    case CONTENT_TYPE_MUSIC:
      return {erase, view("view_music")};
    case CONTENT_TYPE_CONTACT:
      if (record.shareType() != BWShareRecord::kShareTypeSend && !(item && item->itemExist())) {
        return {erase, view("view_contact"), import};
      }
      return {erase, view("view_contact")};
    default:
      return {erase, view("view_file")};
  }
}

void BWHistoryCell::showEditCommand(ui::View* anchor) {
  if (mBgButton) return;  // a panel is open already
  ui::Window* win = window();
  if (!win || !mShareRecord) return;
  bEdit = true;
  mPanelRecord = mShareRecord;
  const std::vector<Command> commands = commandsForRecord(*mShareRecord);
  const double n = static_cast<double>(commands.size());
  const platform::Font font{"Sans", 13, false};
  const ui::Color textColor = ui::Color::rgb(25, 25, 25, 1.0);
  std::weak_ptr<ui::View> weakCell = weak_from_this();
  auto press = [weakCell](ui::Control& button) {
    if (auto cell = std::static_pointer_cast<BWHistoryCell>(weakCell.lock())) cell->action(button);
  };

  auto panel = std::make_shared<ui::View>(ui::Rect{});
  panel->setOutlet("commandPanel");
  panel->setClipsToBounds(true);
  panel->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& command = commands[i];
    const double top = kCommandHeight * static_cast<double>(i);
    const double middle = top + kCommandHeight / 2;
    auto icon = std::make_shared<ui::ImageView>(BWHistoryImageNamed(command.icon));
    icon->setCenter({15.0, middle});
    icon->setUserInteractionEnabled(false);
    auto label = std::make_shared<ui::Label>();
    label->setBackgroundColor(ui::Color::clear());
    label->setText(BWLocalizedString(command.titleKey));
    label->setFont(font);
    label->setTextColor(textColor);
    label->setUserInteractionEnabled(false);
    label->sizeToFit();
    const ui::Size fitted = label->bounds().size;
    const double width = std::ceil(fitted.width), height = std::ceil(fitted.height);
    label->setFrame({35.0, middle - height / 2, width, height});
    auto button = std::make_shared<ui::Button>(ui::Rect{0, top, kCommandWidth, kCommandHeight});
    button->setTag(command.tag);
    button->setOutlet(command.titleKey);
    button->addAction(ui::TouchUpInside, press);
    if (i >= 1) {
      auto separator = std::make_shared<ui::View>(ui::Rect{8.0, top, 104.0, 0.5});
      separator->setBackgroundColor(ui::Color::rgb(219, 219, 219, 1.0));
      separator->setUserInteractionEnabled(false);
      panel->addSubview(separator);
    }
    panel->addSubview(icon);
    panel->addSubview(label);
    panel->addSubview(button);
  }

  auto bgButton = std::make_shared<ui::Button>(win->bounds());
  bgButton->setOutlet("commandPanelOutside");
  bgButton->setTag(kCommandNone);
  bgButton->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  bgButton->addAction(ui::TouchUpInside, press);
  win->addSubview(bgButton);

  const ui::Rect anchorBounds = anchor ? anchor->bounds() : ui::Rect{};
  const ui::Point at =
      anchor ? anchor->convertPointToView(
                   {anchorBounds.size.width / 2, anchorBounds.size.height / 2}, nullptr)
             : ui::Point{0, 0};
  const double height = kCommandHeight * n;
  const bool below = at.y + kPanelArrow + height + kPanelMargin <= win->bounds().size.height;

  // Opening upwards, the background is the same picture turned upside down: its arrow then
  // points down at the anchor.
  std::shared_ptr<ui::UiImage> art = BWHistoryImageNamed("bg_editor_command.png");
  if (!below) {
    art = std::make_shared<ui::UiImage>(art->image().flippedVertically(), art->name(), 2.0);
  }
  auto background = std::make_shared<PanelBackground>();
  background->setImage(art->stretchable(3, 9));
  background->setUserInteractionEnabled(true);
  bgButton->addSubview(background);
  background->addSubview(panel);

  const double x = at.x - 88.5;
  background->setFrame({x, below ? at.y + 11 : at.y - kPanelArrow, kPanelWidth, kPanelArrow});
  panel->setFrame(below ? ui::Rect{3.5, 7.0, kCommandWidth, 0}
                        : ui::Rect{3.5, 2.5, kCommandWidth, 0});
  ui::animate(
      kOpenSeconds,
      [&] {
        background->setFrame(
            {x, below ? at.y + 11 : at.y - 2.5 - height, kPanelWidth, height + kPanelArrow});
      },
      {}, background.get());

  mBgButton = bgButton;
  mBgImageView = background;
  mOpensBelow = below;
  mCloseBlock = [weakCell, bgButton, background, at, below, x](int tag) {
    auto owner = std::static_pointer_cast<BWHistoryCell>(weakCell.lock());
    BWShareRecordPtr commanded = owner ? owner->mPanelRecord : nullptr;
    ui::animate(
        kOpenSeconds,
        [&] {
          background->setFrame({x, below ? at.y + 11 : at.y - 20.5, kPanelWidth, kPanelArrow});
        },
        [weakCell, bgButton, commanded, tag](bool) {
          bgButton->removeFromSuperview();
          auto cell = std::static_pointer_cast<BWHistoryCell>(weakCell.lock());
          if (!cell || tag == kCommandNone) return;
          auto target = cell->delegate.lock();
          if (!target) return;
          // The command acts on the record the panel was opened for, whatever the cell shows now;
          // a panel opened meanwhile keeps its own.
          const BWShareRecordPtr reopened = cell->mPanelRecord;
          cell->mPanelRecord = commanded;
          switch (tag) {
            case kCommandErase:
              target->earseRecord(*cell);
              break;
            case kCommandView:
              target->viewItem(*cell);
              break;
            case kCommandImport:
              target->importItem(*cell);
              break;
            default:
              break;
          }
          cell->mPanelRecord = cell->mBgButton ? reopened : nullptr;
        },
        background.get());
  };
}

void BWHistoryCell::action(ui::Control& button) {
  if (!mCloseBlock) return;
  bEdit = false;
  std::function<void(int)> closeStep = std::move(mCloseBlock);
  mCloseBlock = nullptr;
  // Dropped before the close step runs: a new panel may open while this one closes.
  mBgButton.reset();
  mBgImageView.reset();
  closeStep(button.tag());
}
