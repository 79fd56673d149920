// The feedback conversation drawn to PNG files in the build tree (gallery-png/screens/info):
// empty, with a few exchanges, and with the keyboard up and four typed lines, at 320x480,
// 375x667 and in a desktop window.
#include <gtest/gtest.h>

#include "../../app/ui/ShellTestSupport.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/info/BWFeedbackController.h"
#include "platform/ui/host/Keyboard.h"
#include "screens/ScreenGallery.h"
#include "screens/WideWindowCheck.h"

namespace ui = platform::ui;

namespace {

// The name serves twice: as the ending of the PNG file names and, through its first three
// characters, to choose the test's name. A new size therefore needs a prefix that the generator at
// the end can tell apart.
struct Size {
  const char* name;
  ui::ScreenSpec spec;
};

class FeedbackRender : public shell_test::ShellUiTest, public ::testing::WithParamInterface<Size> {
 protected:
  FeedbackRender() : driver(GetParam().spec) {}
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
    BWFeedbackController::registerScene();
  }
  void TearDown() override {
    // The keyboard height is a static setting and not part of the driver, so it would stay raised
    // for later tests if it were not put back to 0.
    ui::Keyboard::setHeight(0);
    driver.setRoot(nullptr);
    driver.settle();
    shell_test::ShellUiTest::TearDown();
  }
  // The screen presented over a plain first screen; one shown before is closed first.
  std::shared_ptr<BWFeedbackController> open() {
    // On the first call first is still null and there is nothing to close. Later calls in a test
    // build a new controller, which is how rows inserted in between get onto the screen.
    if (first && first->presentedViewController()) {
      first->dismissViewController(false);
      finish();
    }
    first = std::make_shared<ui::ViewController>();
    driver.setRoot(first);
    driver.settle();
    auto screen = std::make_shared<BWFeedbackController>();
    first->presentViewController(screen, false);
    finish();
    return screen;
  }
  void finish() {
    driver.settle();
    driver.advance(1);
    driver.settle();
  }
  void render(const std::string& name) {
    const auto file = screen_gallery::folder("info") / (name + "-" + GetParam().name + ".png");
    // A failed ASSERT ends only this helper; the calling test goes on to its next step.
    ASSERT_TRUE(driver.renderPng(file)) << name;
    auto image = platform::Image::decodeFile(file);
    ASSERT_TRUE(image) << name;
    EXPECT_TRUE(screen_gallery::showsSomething(*image)) << name;
  }

  shell_test::ShellUi driver;
  std::shared_ptr<ui::ViewController> first;
};

TEST_P(FeedbackRender, EmptyTalksAndKeyboard) {
  open();
  render("feedback-empty");

  const char* questions[] = {"The transfer stopped at 99% when the phone locked.",
                             "Could the history show the size of each file?\nAnd its type?"};
  const char* replies[] = {"Thank you! Keep the screen on for now; the next version fixes it.",
                           nullptr};
  for (int i = 0; i < 2; ++i) {
    // The first row gets a reply with its date and the second neither, so the picture has an
    // answered and an unanswered message. Here i + 1 gives the ids 1 and 2 and the days 2026-03-01
    // and 2026-03-02; the "0" in front of it suits single digits only.
    BWFeedback row;
    row.setFeedbackId(uint32_t(i + 1));
    row.setContent(questions[i]);
    row.setCreateDate(BWUtils::dateFromDbString("2026-03-0" + std::to_string(i + 1) + " 10:00:00"));
    if (replies[i]) {
      row.setReply(std::string(replies[i]));
      row.setReplyDate(BWUtils::dateFromDbString("2026-03-04 09:00:00"));
    }
    ASSERT_TRUE(BWFeedbackAgent().insert(row));
  }
  auto talks = open();
  render("feedback-talks");
  // The conversation and the input keep to the readable column; the input's bar spans.
  const double width = driver.window().bounds().size.width;
  EXPECT_TRUE(screen_gallery::keepsToReadableColumn(talks->tableView.get(), width));
  const BWColumn column = BWReadableColumn(width);
  // The column is worked out from the window's width, while bounds() is in each view's own
  // coordinates, so both rectangles are converted before they are compared with it.
  const ui::Rect input =
      talks->txtFeedback->convertRectToView(talks->txtFeedback->bounds(), nullptr);
  const ui::Rect send = talks->btnSend->convertRectToView(talks->btnSend->bounds(), nullptr);
  EXPECT_GE(input.minX(), column.x) << "the input starts in the column";
  EXPECT_LE(send.maxX(), column.maxX()) << "the send button ends in it";

  ui::Keyboard::setHeight(ui::Keyboard::kPhoneHeight);
  auto screen = open();
  ASSERT_TRUE(driver.tap("txtFeedback"));
  driver.typeText("First line");
  for (const char* line : {"second", "third", "and a fourth"}) {
    driver.pressKey(ui::Key::Return);
    driver.typeText(line);
  }
  finish();
  render("feedback-keyboard");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FeedbackRender,
                         ::testing::Values(Size{"320x480", ui::ScreenSpec{320, 480, 2, false}},
                                           Size{"375x667", ui::ScreenSpec::phone47()},
                                           Size{"1024x700", ui::ScreenSpec{1024, 700, 1, false}},
                                           Size{"1920x1080", ui::ScreenSpec{1920, 1080, 1, false}}),
                         [](const ::testing::TestParamInfo<Size>& size) {
                           // Three characters are enough to separate the sizes: "320" and "375"
                           // are the phones, "102" comes from 1024x700, and 1920x1080 ("192")
                           // falls through to the last name. googletest needs the names to be
                           // unique within the suite.
                           const std::string prefix = std::string(size.param.name).substr(0, 3);
                           return prefix == "320"   ? "Phone35"
                                  : prefix == "375" ? "Phone47"
                                  : prefix == "102" ? "Desktop"
                                                    : "Maximised";
                         });

}  // namespace
