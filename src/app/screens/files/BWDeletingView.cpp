/*
 * Builds the deleting panel in code under its interface name and ties its two labels to the weak
 * fields that setProgress later writes through.
 */
#include "app/screens/files/BWDeletingView.h"

#include <cstdint>

#include "app/ui/pictures/BWContentImages.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

void BWDeletingView::setProgress(int left, int total, const std::string& name) {
  // A label that is gone, or was never tied because the panel was made without the factory below,
  // is skipped.
  if (auto label = num.lock())
    label->setText(ui::formatLocalized(
        "%d/%d", {static_cast<std::int64_t>(left), static_cast<std::int64_t>(total)}));
  if (auto label = fileName.lock()) label->setText(BWDisplayText(name));
}

void BWRegisterDeletingViewNib() {
  ui::Storyboard::shared().registerNib(BWDeletingView::kNibName, [](void*) {
    auto view = std::make_shared<BWDeletingView>(ui::Rect{0, 0, 240, 96});
    view->setOutlet("deletingView");
    view->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.75));
    view->setCornerRadius(10);
    // Both labels leave 12 at each side: 240 - 2 x 12 = 216.
    auto count = std::make_shared<ui::Label>(ui::Rect{12, 14, 216, 34});
    count->setOutlet("num");
    count->setTextColor(ui::Color::white());
    count->setTextAlignment(ui::TextAlignment::Center);
    count->setFont(platform::Font{"Sans", 24, true});
    view->addSubview(count);
    auto name = std::make_shared<ui::Label>(ui::Rect{12, 54, 216, 28});
    name->setOutlet("fileName");
    name->setTextColor(ui::Color::rgb(220, 220, 224));
    name->setTextAlignment(ui::TextAlignment::Center);
    name->setFont(platform::Font{"Sans", 14, false});
    view->addSubview(name);
    // After the lambda ends the labels live on as subviews; these weak fields do not keep them.
    view->num = count;
    view->fileName = name;
    return std::vector<std::shared_ptr<ui::View>>{view};
  });
}
