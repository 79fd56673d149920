/*
 * Shows a group's heading and turns taps into two delegate calls, one for the header and one for
 * its button. The builder at the end wires the button, while setupUi, run from awakeFromNib, wires
 * the header itself. The select-all flag drives both the visibility of the button and the room
 * left for the title, so changing it asks for a new layout. Title and count are written when the
 * group is set and do not follow later changes of the group.
 */
#include "app/screens/picker/BWPickMediaSectionView.h"

#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/pictures/BWContentImages.h"
#include "app/ui/views/BWAccentColor.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr double kButtonWidth = 90;
}

void BWPickMediaSectionView::awakeFromNib() {
  Control::awakeFromNib();
  setupUi();
}

void BWPickMediaSectionView::setupUi() {
  mShowSelectAll = true;
  if (auto button = btnSelectAll.lock())
    button->setTitle(BWLocalizedString("select_all"), ui::StateNormal);
  if (auto title = lblTitle.lock()) title->setText("");
  // Clears the header's own actions so that a repeated setup still reports a tap once. The
  // button's action is kept, as it is registered on the button.
  removeAllTargets();
  std::weak_ptr<ui::View> weak = weak_from_this();
  addAction(ui::TouchUpInside, [weak](ui::Control&) {
    if (auto self = std::static_pointer_cast<BWPickMediaSectionView>(weak.lock())) self->clickMe();
  });
}

void BWPickMediaSectionView::layoutSubviews() {
  Control::layoutSubviews();
  const ui::Rect b = bounds();
  // For a width of 320 with the button, the title ends at 12 + 176 = 188 and the indicator covers
  // 200 to 220, before the split line at 230. Without the button the title grows to 266 and the
  // indicator moves to 290.
  const double buttonWidth = mShowSelectAll ? kButtonWidth : 0;
  if (auto title = lblTitle.lock()) {
    title->setFrame({12, 0, std::max(0.0, b.size.width - 24 - buttonWidth - 30), b.size.height});
  }
  if (auto indicator = activityIndicator.lock()) {
    indicator->setFrame({b.size.width - buttonWidth - 30, (b.size.height - 20) / 2, 20, 20});
  }
  // The line and the button use the full constant even when select-all is off: they are hidden
  // then, so their frames do not matter.
  if (auto split = imgSplit.lock())
    split->setFrame({b.size.width - kButtonWidth, 10, 1, b.size.height - 20});
  if (auto button = btnSelectAll.lock())
    button->setFrame({b.size.width - kButtonWidth, 0, kButtonWidth, b.size.height});
}

void BWPickMediaSectionView::setGroup(const BWGroupPtr& group) {
  // A group "Rock" with 12 entries reads "Rock (12)"; a null group gives an empty title. After
  // entries are added or removed, call this again to refresh the number.
  mGroup = group;
  if (auto title = lblTitle.lock()) {
    const std::string text =
        group
            ? ui::formatLocalized("%@ (%d)", {BWDisplayText(group->title()),
                                              static_cast<std::int64_t>(group->numberOfChildren())})
            : std::string();
    title->setText(text);
  }
}

void BWPickMediaSectionView::setShowSelectAll(bool show) {
  mShowSelectAll = show;
  if (auto split = imgSplit.lock()) split->setHidden(!show);
  if (auto button = btnSelectAll.lock()) button->setHidden(!show);
  setNeedsLayout();
}

void BWPickMediaSectionView::setBuzy(bool buzy) {
  // Repeated calls with the same value do nothing. This is a flag, not a counter: a single false
  // stops the indicator however many times true was set.
  if (buzy == mBuzy) return;
  mBuzy = buzy;
  if (auto indicator = activityIndicator.lock()) {
    if (buzy) {
      indicator->startAnimating();
    } else {
      indicator->stopAnimating();
    }
  }
}

void BWPickMediaSectionView::clickMe() {
  if (auto d = delegate.lock()) d->pickerSectionClicked(*this);
}

void BWPickMediaSectionView::clickAll() {
  if (auto d = delegate.lock()) d->pickerSectionSelectAll(*this);
}

void BWRegisterPickMediaSectionViewNib() {
  ui::Storyboard::shared().registerNib(BWPickMediaSectionView::kNibName, [](void*) {
    auto header = std::make_shared<BWPickMediaSectionView>(
        ui::Rect{0, 0, 320, BWPickMediaSectionView::kHeight});
    header->setOutlet("sectionHeader");
    header->setBackgroundColor(ui::Color::rgb(236, 238, 241));
    auto title = std::make_shared<ui::Label>();
    title->setOutlet("lblTitle");
    title->setText("Section");  // the interface file's sample text
    title->setFont(platform::Font{"Sans", 14, true});
    title->setTextColor(ui::Color::rgb(70, 74, 80));
    // The title and the line let touches through, so a tap on them counts as a tap on the header.
    title->setUserInteractionEnabled(false);
    header->addSubview(title);
    header->lblTitle = title;
    auto split = std::make_shared<ui::ImageView>();
    split->setOutlet("imgSplit");
    split->setBackgroundColor(ui::Color::rgb(200, 203, 208));
    split->setUserInteractionEnabled(false);
    header->addSubview(split);
    header->imgSplit = split;
    auto button = std::make_shared<ui::Button>();
    button->setOutlet("btnSelectAll");
    button->setTitleColor(BWAccentColor());
    button->setFont(platform::Font{"Sans", 14, false});
    // The header owns the button and the button owns this action; a weak pointer avoids a cycle
    // that would keep the header alive.
    std::weak_ptr<ui::View> weak = header;
    button->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWPickMediaSectionView>(weak.lock()))
        self->clickAll();
    });
    header->addSubview(button);
    header->btnSelectAll = button;
    auto indicator = std::make_shared<ui::ActivityIndicator>();
    indicator->setOutlet("activityIndicator");
    header->addSubview(indicator);
    header->activityIndicator = indicator;
    return std::vector<std::shared_ptr<ui::View>>{header};
  });
}
