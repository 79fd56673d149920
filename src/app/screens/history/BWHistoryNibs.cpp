/*
 * Builds the rows of the history list in code and registers a builder for each kind under its
 * reuse identifier. Sent and received records share one layout, an avatar beside a bubble with
 * picture, texts and button, while a day heading is a date between two lines. The builders name
 * the views as outlets and also store them in the cell's members, through which the handlers and
 * the heading's layout reach them.
 */
#include "app/screens/history/BWHistoryNibs.h"

#include "app/screens/history/BWHistoryCell.h"
#include "app/screens/history/BWHistorySection.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// The heights repeat kRecordRowHeight and kHeadingRowHeight of BWHistoryController, which are
// separate constants, so a change to one needs the same change to the other.
constexpr double kRowWidth = 320;
constexpr double kRecordHeight = 66;
constexpr double kHeadingHeight = 33;

// Cell must derive from BWHistoryCell, since the handlers below cast to it statically, without a
// check at run time.
template <class Cell>
std::vector<std::shared_ptr<ui::View>> recordRow() {
  auto cell = std::make_shared<Cell>();
  cell->setFrame({0, 0, kRowWidth, kRecordHeight});
  ui::View* content = cell->contentView();
  auto avatar = std::make_shared<ui::ImageView>();
  avatar->setOutlet("imgAvatar");
  avatar->setContentMode(ui::ContentMode::AspectFit);
  avatar->setUserInteractionEnabled(false);
  content->addSubview(avatar);
  auto bubble = std::make_shared<ui::View>();
  bubble->setOutlet("panel");
  content->addSubview(bubble);
  // Added to the bubble first, so that it lies behind the thumbnail, the labels and the button.
  auto background = std::make_shared<ui::ImageView>();
  background->setOutlet("pannelBackground");
  background->setUserInteractionEnabled(false);
  bubble->addSubview(background);
  auto thumbnail = std::make_shared<ui::ImageView>();
  thumbnail->setOutlet("imgThumbnail");
  thumbnail->setContentMode(ui::ContentMode::AspectFit);
  thumbnail->setUserInteractionEnabled(false);
  bubble->addSubview(thumbnail);
  auto label = [&](const char* outlet, double size, bool bold, ui::Color color) {
    auto l = std::make_shared<ui::Label>();
    l->setOutlet(outlet);
    l->setFont(platform::Font{"Sans", size, bold});
    l->setTextColor(color);
    l->setUserInteractionEnabled(false);
    bubble->addSubview(l);
    return l;
  };
  auto title = label("lblTitle", 14, true, ui::Color::rgb(51, 51, 51));
  auto user = label("lblUser", 11, false, ui::Color::rgb(110, 110, 110));
  auto status = label("lblStatus", 11, false, ui::Color::rgb(170, 170, 170));
  auto button = std::make_shared<ui::Button>();
  button->setOutlet("actionButton");
  button->setImage(BWHistoryImageNamed("ic_history_more"));
  bubble->addSubview(button);
  // The handlers hold the row weakly: the row owns the button and the recognizer that store them,
  // so a strong pointer would form a cycle and the row would never be freed.
  std::weak_ptr<ui::View> weak = cell;
  // The row's own button opens its command panel there, as a swipe across the row does, and
  // so does a long press on the row (the right button of a mouse).
  button->addAction(ui::TouchUpInside, [weak](ui::Control& sender) {
    if (auto row = std::static_pointer_cast<BWHistoryCell>(weak.lock()))
      row->showEditCommand(&sender);
  });
  auto press = std::make_shared<ui::LongPressGestureRecognizer>();
  press->setHandler([weak](ui::GestureRecognizer& gesture) {
    // A long press reports further states while held and when released; acting on Began alone
    // opens the panel once per press.
    if (gesture.state() != ui::GestureState::Began) return;
    auto row = std::static_pointer_cast<BWHistoryCell>(weak.lock());
    // Passes the same button a click would send, so the panel gets the same anchor either way.
    if (row) row->showEditCommand(row->actionButton.lock().get());
  });
  cell->addGestureRecognizer(press);
  cell->imgAvatar = avatar;
  cell->pannel = bubble;
  cell->pannelBackground = background;
  cell->imgThumbnail = thumbnail;
  cell->lblTitle = title;
  cell->lblUser = user;
  cell->lblStatus = status;
  cell->actionButton = button;
  return {cell};
}

std::vector<std::shared_ptr<ui::View>> headingRow() {
  auto cell = std::make_shared<BWHistorySection>();
  cell->setFrame({0, 0, kRowWidth, kHeadingHeight});
  ui::View* content = cell->contentView();
  // Sized before the title goes in, so the flexible width and height stretch it from the full row.
  content->setFrame(cell->bounds());
  auto title = std::make_shared<ui::Label>(ui::Rect{0, 0, kRowWidth, kHeadingHeight});
  title->setOutlet("lblTitle");
  title->setTextAlignment(ui::TextAlignment::Center);
  title->setFont(platform::Font{"Sans", 12, false});
  title->setTextColor(ui::Color::rgb(140, 140, 146));
  title->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  title->setUserInteractionEnabled(false);
  content->addSubview(title);
  // The lines start as mirror images in the 320-wide row, 12 to 112 and 208 to 308. Layout later
  // keeps the left line's x and both lines' y and height, but replaces the widths and the right
  // line's x.
  auto left = std::make_shared<ui::View>(ui::Rect{12, 16, 100, 1});
  left->setOutlet("lineLeft");
  auto right = std::make_shared<ui::View>(ui::Rect{208, 16, 100, 1});
  right->setOutlet("lingRight");
  content->addSubview(left);
  content->addSubview(right);
  cell->lblTitle = title;
  cell->lineLeft = left;
  cell->lingRight = right;
  return {cell};
}

}  // namespace

void BWRegisterHistoryNibs() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWHistorySendCell::kIdentifier,
                    [](void*) { return recordRow<BWHistorySendCell>(); });
  board.registerNib(BWHistoryReceiveCell::kIdentifier,
                    [](void*) { return recordRow<BWHistoryReceiveCell>(); });
  board.registerNib(BWHistorySection::kIdentifier, [](void*) { return headingRow(); });
}
