/*
 * Builds the empty-list placeholder and gives access to its text. The nib factory creates the
 * drawing and the label and sets the outlet; awakeFromNib then blanks the label, and screens
 * change it through setText. The outlet is weak, so each access checks that the label still
 * exists.
 */
#include "app/ui/views/BWNoDataView.h"

#include "platform/ui/view/ShapeView.h"
#include "platform/ui/view/Storyboard.h"

using platform::ui::Color;
using platform::ui::Label;
using platform::ui::Rect;

void BWNoDataView::awakeFromNib() {
  View::awakeFromNib();
  if (auto label = lblDetail.lock()) label->setText("");
}

std::string BWNoDataView::text() const {
  auto label = lblDetail.lock();
  // A missing label reads the same as an empty one.
  return label ? label->text() : std::string();
}

void BWNoDataView::setText(const std::string& text) {
  if (auto label = lblDetail.lock()) label->setText(text);
}

void BWRegisterNoDataViewNib() {
  platform::ui::Storyboard::shared().registerNib(BWNoDataView::kNibName, [](void*) {
    auto view = std::make_shared<BWNoDataView>(Rect{0, 0, 280, 120});
    view->setOutlet("noDataView");
    // An empty tray: a rounded outline with a line across, in light grey.
    auto mark = std::make_shared<platform::ui::View>(Rect{110, 8, 60, 48});
    mark->setCornerRadius(8);
    mark->setBorder(Color::rgb(200, 200, 204), 3);
    // Centred across the mark, (60 - 36) / 2 = 12, just as the mark is centred across the view,
    // (280 - 60) / 2 = 110.
    auto line = std::make_shared<platform::ui::View>(Rect{12, 22, 36, 3});
    line->setBackgroundColor(Color::rgb(200, 200, 204));
    mark->addSubview(line);
    view->addSubview(mark);
    auto label = std::make_shared<Label>(Rect{0, 68, 280, 44});
    label->setOutlet("lblDetail");
    label->setText("No data");  // the interface file's sample text
    label->setTextColor(Color::rgb(140, 140, 146));
    label->setTextAlignment(platform::ui::TextAlignment::Center);
    label->setNumberOfLines(2);
    view->addSubview(label);
    // The view owns the label as a subview; this outlet only refers to it.
    view->lblDetail = label;
    return std::vector<std::shared_ptr<platform::ui::View>>{view};
  });
}
