// The alert and sheet wrappers: which block runs for which dismissal, with which parameter,
// and that a shown wrapper holds itself exactly until its view has gone.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "app/ui/dialogs/AlertView.h"

namespace {

using Button = BWAlertButtons::Button;

// Gives each test a log of the blocks that ran, in order, so that a block that runs twice, or
// should not run at all, shows up as a wrong list.
class AlertViewTest : public shell_test::ShellUiTest {
 protected:
  // Blocks that write what ran into the log.
  BWAlertButtons::Code logging(const std::string& name) {
    // The pointer form of any_cast gives null for an empty parameter or another type instead of
    // throwing. So 10 logs as "a:10" and an empty parameter as "b:nil". The name is captured by
    // value because the block outlives this call.
    return [this, name](const std::any& p) {
      const auto* number = std::any_cast<int>(&p);
      log.push_back(name + ":" + (number ? std::to_string(*number) : "nil"));
    };
  }
  BWAlertButtons::CancelCode loggingCancel() {
    return [this] { log.push_back("cancel-block"); };
  }
  std::vector<std::string> log;
};

TEST_F(AlertViewTest, AlertRunsOnlyWhatItsDismissalNames) {
  struct Case {
    const char* name;
    // Presses the button of that index (>= 0), or dismisses in code (-1), or by Escape (-2).
    long press;
    std::vector<std::string> expected;
  } cases[] = {
      {"first button with its parameter", 0, {"a:10"}},
      {"second button without parameter", 1, {"b:nil"}},
      {"button without block closes only", 2, {}},
      {"dismiss in code runs the cancel block", -1, {"cancel-block"}},
      {"escape without cancel button runs the cancel block", -2, {"cancel-block"}},
  };
  for (const auto& c : cases) {
    // A new shell for every case, so no alert is carried over from the one before.
    shell_test::ShellUi ui;
    log.clear();
    // Watches the wrapper without keeping it alive. Once the inner scope has dropped the test's
    // own pointer, only the wrapper's hold on itself can keep it from expiring.
    std::weak_ptr<AlertView> weak;
    {
      auto alert = AlertView::make();
      alert->setTitle("Title");
      alert->setMessage("Message");
      EXPECT_EQ(alert->addButtonWithTitle("A", logging("a"), 10), 0);
      EXPECT_EQ(alert->addButtonWithTitle("B", logging("b"), {}), 1);
      // A button without a block still takes an index, and its parameter of 30 never reaches the
      // log.
      EXPECT_EQ(alert->addButtonWithTitle("C", nullptr, 30), 2);
      alert->setCancelBlock(loggingCancel());
      EXPECT_FALSE(alert->isHoldingItself()) << "not shown yet";
      alert->show();
      weak = alert;
      // Index 0 is passed, yet the block of button A must not run: an alert dismissed in code runs
      // the cancel block.
      if (c.press == -1) alert->dismissWithClickedButtonIndex(0, true);
    }
    // In the -1 case the alert has already been dismissed, so it may be gone by now.
    if (c.press != -1) {
      ASSERT_FALSE(weak.expired()) << c.name << ": a shown alert keeps itself";
    }
    if (c.press >= 0) {
      ASSERT_EQ(ui.alerts().size(), 1u);
      EXPECT_EQ(ui.alerts()[0]->title(), "Title");
      EXPECT_EQ(ui.alerts()[0]->message(), "Message");
      EXPECT_TRUE(ui.alerts()[0]->pressButtonAtIndex(static_cast<std::size_t>(c.press))) << c.name;
    } else if (c.press == -2) {
      // No button is marked as cancel here, so Escape ends in the cancel block.
      ui.pressKey(platform::ui::Key::Escape);
    }
    EXPECT_EQ(log, c.expected) << c.name;
    EXPECT_TRUE(weak.expired()) << c.name << ": freed once dismissed";
    EXPECT_TRUE(ui.alerts().empty()) << c.name;
  }
}

TEST_F(AlertViewTest, InitialiserPutsOtherButtonsFirstAndCancelLast) {
  shell_test::ShellUi ui;
  // The cancel button is passed before the others but is added last: One gets index 0, Two index 1
  // and Cancel index 2.
  auto alert =
      AlertView::initWithTitle("T", "M", "Cancel", logging("cancel-button"), 7,
                               {Button{"One", logging("one"), 1}, Button{"Two", nullptr, 2}});
  EXPECT_EQ(alert->numberOfButtons(), 3);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "One");
  EXPECT_EQ(alert->buttonTitleAtIndex(2), "Cancel");
  EXPECT_EQ(alert->cancelButtonIndex(), 2);
  EXPECT_EQ(alert->storedBlockCount(), 2u);  // the missing block is not stored
  alert->show();
  // Escape presses the cancel button: its own block with its parameter.
  ui.pressKey(platform::ui::Key::Escape);
  EXPECT_EQ(log, std::vector<std::string>{"cancel-button:7"});
  // The test still owns the alert, so it can look at what is left after the dismissal: no hold on
  // itself, no blocks and no view.
  EXPECT_FALSE(alert->isHoldingItself());
  EXPECT_EQ(alert->storedBlockCount(), 0u);
  EXPECT_EQ(alert->wrappedView(), nullptr);
}

TEST_F(AlertViewTest, SheetChoicesAndCancelButton) {
  // Five choices take the indexes 0 to 4 and Cancel takes 5. Choice i carries the parameter 100 +
  // i, so pressing 2 logs "c2:102".
  struct Case {
    const char* name;
    bool cancelBlock;
    long press;  // button index
    std::vector<std::string> expected;
  } cases[] = {
      {"first choice runs its own block", false, 0, {"c0:100"}},
      {"last choice runs its own block", false, 4, {"c4:104"}},
      {"cancel without block runs nothing", false, 5, {}},
      {"cancel with a cancel block runs that", true, 5, {"cancel-block"}},
      {"a choice ignores the cancel block", true, 2, {"c2:102"}},
  };
  for (const auto& c : cases) {
    shell_test::ShellUi ui;
    log.clear();
    std::weak_ptr<ActionSheet> weak;
    {
      auto sheet = ActionSheet::make();
      sheet->setTitle("Choose");
      for (int i = 0; i < 5; ++i)
        sheet->addButtonWithTitle("Choice " + std::to_string(i), logging("c" + std::to_string(i)),
                                  100 + i);
      // Adding a button returns its index, which is what marks this one as the cancel button. It
      // has no block of its own, so pressing it runs the cancel block if there is one and
      // otherwise nothing.
      sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
      if (c.cancelBlock) sheet->setCancelBlock(loggingCancel());
      sheet->showInView(nullptr);
      weak = sheet;
    }
    ASSERT_EQ(ui.alerts().size(), 1u) << c.name;
    EXPECT_EQ(ui.alerts()[0]->style(), platform::ui::AlertStyle::ActionSheet);
    EXPECT_EQ(ui.alerts()[0]->cancelIndex(), std::optional<std::size_t>(5));
    ui.alerts()[0]->pressButtonAtIndex(static_cast<std::size_t>(c.press));
    EXPECT_EQ(log, c.expected) << c.name;
    EXPECT_TRUE(weak.expired()) << c.name;
  }
}

TEST_F(AlertViewTest, SheetInitialiserOrdersDestructiveOthersCancel) {
  shell_test::ShellUi ui;
  // The order of the arguments is not that of the buttons: cancel is passed first, but the
  // destructive button comes out on top and cancel at the end.
  auto sheet =
      ActionSheet::initWithTitle("T", "Cancel", logging("cancel"), 9, "Delete", logging("delete"),
                                 0, {Button{"Copy", logging("copy"), 1}});
  EXPECT_EQ(sheet->buttonTitleAtIndex(0), "Delete");
  EXPECT_EQ(sheet->buttonTitleAtIndex(1), "Copy");
  EXPECT_EQ(sheet->buttonTitleAtIndex(2), "Cancel");
  EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
  EXPECT_EQ(sheet->cancelButtonIndex(), 2);
  sheet->showInView(nullptr);
  EXPECT_EQ(ui.alerts()[0]->actions()[0].style, platform::ui::AlertActionStyle::Destructive);
  // This differs from an alert, which would run its cancel block. The 0 in "delete:0" is the
  // button's parameter, not its index.
  sheet->dismissWithClickedButtonIndex(0, true);  // a sheet dismissed in code runs that index
  EXPECT_EQ(log, std::vector<std::string>{"delete:0"});
  EXPECT_TRUE(ui.alerts().empty());

  auto plain = ActionSheet::initWithTitle("T", "", nullptr, {}, "", nullptr, {},
                                          {Button{"Only", logging("only"), 3}});
  // An index of -1 means that there is no such button, since 0 is a valid one.
  EXPECT_EQ(plain->destructiveButtonIndex(), -1);
  EXPECT_EQ(plain->cancelButtonIndex(), -1);
}

TEST_F(AlertViewTest, TwoWrappersShownInTurnKeepTheirOwnBlocks) {
  shell_test::ShellUi ui;
  std::weak_ptr<AlertView> first, second;
  {
    auto a = AlertView::make();
    a->addButtonWithTitle("OK", logging("first"), 1);
    a->show();
    first = a;
    auto b = AlertView::make();
    b->addButtonWithTitle("OK", logging("second"), 2);
    b->show();
    second = b;
  }
  ASSERT_EQ(ui.alerts().size(), 2u);  // the second waits for the first
  // Both alerts have a button called OK, so the title alone does not tell them apart. The press
  // must reach the first one only and leave the second with its block.
  EXPECT_TRUE(ui.pressAlertButton("OK"));
  EXPECT_TRUE(first.expired());
  ASSERT_FALSE(second.expired());
  // The pointer from lock() lives only for this statement, so it does not disturb the expiry check
  // at the end.
  EXPECT_EQ(second.lock()->storedBlockCount(), 1u);
  EXPECT_TRUE(ui.pressAlertButton("OK"));
  EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:2"}));
  EXPECT_TRUE(second.expired());
}

TEST_F(AlertViewTest, ABlockThatShowsANewAlertSeesTheScreenFree) {
  shell_test::ShellUi ui;
  {
    auto a = AlertView::make();
    // The block runs after its own alert has left the screen, which is why nothing is visible at
    // its start and it can show another alert at once. That second wrapper is a local of the block
    // and lives on through its hold on itself.
    a->addButtonWithTitle("Next", [this](const std::any&) {
      EXPECT_TRUE(platform::ui::AlertCenter::shared().visible() == nullptr);
      auto b = AlertView::make();
      b->setTitle("Second");
      b->addButtonWithTitle("Done", logging("done"), {});
      b->show();
    });
    a->show();
  }
  EXPECT_TRUE(ui.pressAlertButton("Next"));
  // Only the new alert is left; the one whose button was pressed must be gone from the list.
  ASSERT_EQ(ui.alerts().size(), 1u);
  EXPECT_EQ(ui.alerts()[0]->title(), "Second");
  EXPECT_TRUE(ui.pressAlertButton("Done"));
  EXPECT_EQ(log, std::vector<std::string>{"done:nil"});
}

}  // namespace
