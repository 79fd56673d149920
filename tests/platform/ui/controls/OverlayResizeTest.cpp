// What shows over the screens follows the window as the user resizes or maximises it: an
// alert stays in the middle and an action sheet across the bottom, a toast in the middle; a
// toast shows its whole text, however long, at the narrowest window.
#include <gtest/gtest.h>

#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/text/Text.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

Rect inWindow(const View& v) { return v.convertRectToView(v.bounds(), nullptr); }

TEST(OverlayResize, AlertsSheetsAndToastsFollowTheWindowsSize) {
  for (const AlertStyle style : {AlertStyle::Alert, AlertStyle::ActionSheet}) {
    UiTestDriver ui(ScreenSpec{375, 667, 2, false});
    auto alert = std::make_shared<Alert>("Delete this song?", "It goes to the trash.", style);
    alert->addAction({"Cancel", AlertActionStyle::Cancel, {}});
    alert->addAction({"Delete", AlertActionStyle::Destructive, {}});
    alert->show();
    auto toast = Toast::show(nullptr, "Saved", 0);
    ui.settle();
    for (const Size size : {Size{1920, 1080}, Size{320, 480}, Size{1366, 768}}) {
      ui.app().setScreenSize(size);
      ui.settle();
      const char* outlet = style == AlertStyle::Alert ? "alert" : "actionSheet";
      View* box = ui.find(outlet);
      ASSERT_TRUE(box) << outlet;
      const Rect r = inWindow(*box);
      EXPECT_NEAR(r.midX(), size.width / 2, 0.5) << outlet << " at " << size.width;
      if (style == AlertStyle::Alert) {
        EXPECT_NEAR(r.midY(), size.height / 2, 0.5) << "at " << size.width;
      } else {
        EXPECT_DOUBLE_EQ(r.size.width, size.width - 16) << "at " << size.width;
        EXPECT_DOUBLE_EQ(r.maxY(), size.height - 8) << "at " << size.width;
      }
      // Its buttons still take the presses meant for them.
      View* cancel = ui.find("alertButton0");
      ASSERT_TRUE(cancel);
      EXPECT_TRUE(r.intersection(inWindow(*cancel)) == inWindow(*cancel));
      EXPECT_NEAR(inWindow(*toast).midX(), size.width / 2, 0.5) << "the toast at " << size.width;
    }
    ASSERT_TRUE(ui.pressAlertButton("Cancel"));
    toast->hide();
  }
}

TEST(OverlayResize, AToastShowsItsWholeText) {
  UiTestDriver ui(ScreenSpec{320, 480, 2, false});
  const std::string text =
      "No sound output can be opened: check that a sound device is connected and not held by "
      "another program.";
  auto toast = Toast::show(nullptr, text, 0);
  ui.settle();
  auto* label = dynamic_cast<Label*>(ui.find("toastText"));
  ASSERT_TRUE(label);
  const TextFit fit = fitOfUiText(label->text(), label->shownStyle(), label->bounds());
  EXPECT_TRUE(fit.fits && !fit.ellipsized) << "the last words show";
  toast->hide();
}

}  // namespace
}  // namespace platform::ui
