/*
 * Drives the vote screen through taps and checks what it shows and what it writes to the usage
 * log. The fixture presents the screen over a plain controller, so that closing it can be seen as
 * the presenter having nothing presented any more. Each test then taps switches and one of the two
 * buttons, and reads the log file back to compare the exact list of vote events, in order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../app/ui/ShellTestSupport.h"
#include "app/cloud/BWAnalysiser.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/info/BWVoteViewController.h"
#include "core/common/JsonUtils.h"
#include "screens/ScreenGallery.h"

namespace ui = platform::ui;

namespace {

// The vote pointer does not own the screen; the presentation does. Once a test has closed the
// screen it must look only at first and at the log.
class VoteScreen : public shell_test::ShellUiTest {
 protected:
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWVoteViewController::registerScene();
    // Presented over a plain first screen, as the menu presents it.
    first = std::make_shared<ui::ViewController>();
    driver.setRoot(first);
    driver.settle();
    first->presentViewController(ui::Storyboard::shared().instantiate(BWVoteViewController::kSceneId),
                                 false);
    finish();
    // The cast gives null when nothing was presented or the scene made another type. The ASSERT
    // then fails SetUp, and GoogleTest skips the test body.
    vote = dynamic_cast<BWVoteViewController*>(first->presentedViewController().get());
    ASSERT_TRUE(vote);
  }
  void TearDown() override {
    driver.setRoot(nullptr);
    driver.settle();
    shell_test::ShellUiTest::TearDown();
  }
  void finish() {
    driver.settle();
    driver.advance(1);
    driver.settle();
  }
  std::string text(const std::string& outlet) { return driver.findAs<ui::Label>(outlet)->text(); }
  // The vote's events in the usage log, as "name count" (written as they happen).
  std::vector<std::string> voteEvents() const {
    // Expects one JSON object per line. Lines that do not parse and events without the "vote_"
    // prefix are skipped, and a log that cannot be opened gives an empty list. An event
    // "vote_export" with "__ct__" 1 comes out as "vote_export 1".
    std::vector<std::string> out;
    std::ifstream in(BWAnalysiser::logFile());
    for (std::string line; std::getline(in, line);) {
      auto value = std::make_shared<Json::Value>();
      if (!parseJson(line, value)) continue;
      const std::string event = (*value)["event"].asString();
      if (event.rfind("vote_", 0) == 0) out.push_back(event + " " + (*value)["attributes"]["__ct__"].asString());
    }
    return out;
  }

  shell_test::ShellUi driver;
  std::shared_ptr<ui::ViewController> first;
  BWVoteViewController* vote = nullptr;
};

TEST_F(VoteScreen, StartsAtNoAndAnUntouchedSubmitReportsTwoNoesClosesAndThanks) {
  EXPECT_FALSE(vote->switchPassword->isOn());
  EXPECT_FALSE(vote->switchImport->isOn());
  EXPECT_EQ(text("lblSwtichPasswordValue"), BWLocalizedString("vote_answer_no"));
  EXPECT_EQ(text("lblSwitchImportValue"), BWLocalizedString("vote_answer_no"));
  EXPECT_DOUBLE_EQ(vote->btnCommit->cornerRadius(), 10.0);
  EXPECT_TRUE(driver.renderPng(screen_gallery::folder("info") / "vote.png"));

  ASSERT_TRUE(driver.tap("btnCommit"));
  // Only settles, without letting a second pass, so the thanks are looked for before finish()
  // moves the time on and the closing is checked.
  driver.settle();
  EXPECT_TRUE(driver.findByText(BWLocalizedString("vote_thanks"))) << "the thanks show";
  // The vote goes to the usage log on this computer alone (no statistics are ever uploaded):
  // the thanks say where it went, not that someone received it.
  EXPECT_NE(BWLocalizedString("vote_thanks").find("this computer"), std::string::npos);
  finish();
  EXPECT_EQ(first->presentedViewController(), nullptr);
  EXPECT_EQ(voteEvents(), (std::vector<std::string>{"vote_password 0", "vote_export 0"}));
}

TEST_F(VoteScreen, EachSwitchShowsItsAnswerAndTheSubmitReportsThem) {
  ASSERT_TRUE(driver.tap("switchPassword"));
  EXPECT_EQ(text("lblSwtichPasswordValue"), BWLocalizedString("vote_answer_yes"));
  EXPECT_EQ(text("lblSwitchImportValue"), BWLocalizedString("vote_answer_no"));
  // Switching on and off again must end as a no: the log below has "vote_password 0", so the
  // answer follows the final position and not the fact of a tap. The import switch is the one
  // reported as "vote_export".
  ASSERT_TRUE(driver.tap("switchPassword"));
  EXPECT_EQ(text("lblSwtichPasswordValue"), BWLocalizedString("vote_answer_no"));
  ASSERT_TRUE(driver.tap("switchImport"));
  EXPECT_EQ(text("lblSwitchImportValue"), BWLocalizedString("vote_answer_yes"));
  ASSERT_TRUE(driver.tap("btnCommit"));
  finish();
  EXPECT_EQ(voteEvents(), (std::vector<std::string>{"vote_password 0", "vote_export 1"}));
}

TEST_F(VoteScreen, BackReportsNothing) {
  // Sets one answer to yes first, so the empty log shows that leaving by Back drops an answer that
  // was really given.
  ASSERT_TRUE(driver.tap("switchImport"));
  ASSERT_TRUE(driver.tap("btnBack"));
  finish();
  EXPECT_EQ(first->presentedViewController(), nullptr);
  EXPECT_TRUE(voteEvents().empty());
}

}  // namespace
