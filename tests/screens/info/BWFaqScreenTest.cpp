/*
 * Drives the FAQ list and its answer pages through a simulated UI and checks both what is on
 * screen and what the usage log records. The fixture presents the list over a plain root
 * controller; tests then tap rows and buttons and let transitions end, so that top() sees the
 * settled presentation chain. Answer pages are compared with the string answerPage builds from the
 * same localized text, so the template itself is pinned separately against literal markup. Frames
 * drawn on the way go to PNG files that must decode and show something.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../app/ui/ShellTestSupport.h"
#include "app/cloud/BWAnalysiser.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/info/BWFaqViewController.h"
#include "app/screens/info/BWQuestionViewController.h"
#include "core/common/JsonUtils.h"
#include "platform/ui/text/Text.h"
#include "screens/ScreenGallery.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

// Writes the frame to the build tree's gallery; false when it is blank.
bool renderNonBlank(ui::testing::UiTestDriver& driver, const std::string& name) {
  const fs::path file = screen_gallery::folder("info") / (name + ".png");
  if (!driver.renderPng(file)) return false;
  // Reading the written file back means a PNG that was saved but can't be decoded also gives
  // false, and the && below keeps an empty image from being dereferenced.
  auto image = platform::Image::decodeFile(file);
  return image && screen_gallery::showsSomething(*image);
}

class FaqScreen : public shell_test::ShellUiTest {
 protected:
  explicit FaqScreen(ui::ScreenSpec screen = {}) : driver(screen) {}

  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    // The scene has to be registered before instantiate() looks it up by its id below.
    BWFaqViewController::registerScene();
    // The list presented over a plain first screen, as the menu presents it.
    first = std::make_shared<ui::ViewController>();
    driver.setRoot(first);
    driver.settle();
    auto list = ui::Storyboard::shared().instantiate(BWFaqViewController::kSceneId);
    ASSERT_TRUE(list);
    first->presentViewController(list, false);
    finish();
  }
  void TearDown() override {
    driver.setRoot(nullptr);
    driver.settle();
    shell_test::ShellUiTest::TearDown();
  }

  // Lets the transitions run to their end.
  void finish() {
    // Settling on both sides of the advance finishes the work queued by the caller before time
    // moves, and the work the move sets off before the caller looks.
    driver.settle();
    driver.advance(1);
    driver.settle();
  }

  // Follows the presentedViewController links from first until a controller presents nothing. With
  // an answer open the chain is first, list, answer and the answer is returned; once it closes,
  // the list is. The pointer is borrowed, so fetch it again after anything that opens or closes a
  // screen.
  ui::ViewController* top() const {
    ui::ViewController* c = first.get();
    while (c && c->presentedViewController()) c = c->presentedViewController().get();
    return c;
  }
  BWQuestionViewController* answer() const { return dynamic_cast<BWQuestionViewController*>(top()); }

  // The answer screen of the row, opened by a tap as a person opens it.
  BWQuestionViewController* open(int row) {
    auto* list = dynamic_cast<BWFaqViewController*>(top());
    // EXPECT instead of ASSERT because ASSERT_TRUE only compiles in a function returning void; the
    // next line does the early return by hand.
    EXPECT_TRUE(list);
    if (!list) return nullptr;
    EXPECT_TRUE(driver.tapRow(*list->tableView, {0, row}));
    finish();
    return answer();
  }

  // The usage log's events named faq_*, as "name count" (the log is written as they happen).
  std::vector<std::string> faqEvents() const {
    // The log is read from its start on every call, so the result grows through a test: events
    // already compared must be listed again in the next comparison. A log that can't be opened
    // gives an empty list.
    std::vector<std::string> out;
    std::ifstream in(BWAnalysiser::logFile());
    for (std::string line; std::getline(in, line);) {
      auto value = std::make_shared<Json::Value>();
      if (!parseJson(line, value)) continue;
      const std::string event = (*value)["event"].asString();
      // With start position 0, rfind can match only at the beginning, which makes this a prefix
      // test.
      if (event.rfind("faq_", 0) != 0) continue;
      out.push_back(event + " " + (*value)["attributes"]["__ct__"].asString());
    }
    return out;
  }

  shell_test::ShellUi driver;
  std::shared_ptr<ui::ViewController> first;
};

TEST_F(FaqScreen, ListsTheSixQuestionsAndOpensTheChosenOnesAnswer) {
  auto* list = dynamic_cast<BWFaqViewController*>(top());
  ASSERT_TRUE(list);
  EXPECT_EQ(driver.findAs<ui::Label>("lblTitle")->text(), BWLocalizedString("qa_title"));
  ASSERT_EQ(list->tableView->numberOfRowsInSection(0), 6);
  // Rows count from 0 and the localized keys from 1, so row 3 carries qa_question4.
  auto cell = list->tableView->cellForRowAtIndexPath({0, 3});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->reuseIdentifier(), "qa_cell");
  EXPECT_EQ(cell->textLabel()->text(), BWLocalizedString("qa_question4"));
  EXPECT_EQ(cell->accessoryType(), ui::CellAccessory::DisclosureIndicator);
  EXPECT_DOUBLE_EQ(cell->textLabel()->style().font.size, 15);
  EXPECT_TRUE(renderNonBlank(driver, "faq-list"));
  // Every question shows whole at the narrowest window, none cut to "…".
  for (int row = 0; row < 6; ++row) {
    auto shown = list->tableView->cellForRowAtIndexPath({0, row});
    ASSERT_TRUE(shown) << row;
    // The fit is measured against label.bounds(), so layout has to run before the bounds are read.
    driver.app().layoutWindows();
    const ui::Label& label = *shown->textLabel();
    EXPECT_TRUE(ui::fitOfUiText(label.text(), label.style(), label.bounds()).fits)
        << label.text() << " in " << label.bounds().size.width << "x" << label.bounds().size.height;
  }

  auto* page = open(3);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->questionNum(), 4u);
  EXPECT_EQ(page->lblTitle->text(), BWLocalizedString("qa_question4"));
  EXPECT_EQ(page->answerView->html(),
            BWQuestionViewController::answerPage(BWLocalizedString("qa_answer4"), "", false));
  EXPECT_EQ(page->answerView->mimeType(), "text/html");
  // The answer's items shown numbered; the empty tip shows nothing.
  EXPECT_EQ(page->answerView->textContent().rfind("1. ", 0), 0u) << page->answerView->textContent();
  EXPECT_TRUE(renderNonBlank(driver, "faq-answer"));
}

TEST_F(FaqScreen, TheAnswerPageIsTheTemplateWithTheAnswerAndAnEmptyTip) {
  // The %@ must come out unchanged: the answer is inserted as plain text and is not taken as a
  // format.
  const std::string phone = BWQuestionViewController::answerPage("<li>x %@</li>", "", false);
  EXPECT_EQ(phone,
            "<html><head><meta charset=\"utf-8\"></head><body style=\"margin-top:20pt\"><style "
            "type=\"text/css\">.list{margin-left:-10pt; }.list li{color:#191919;font-size:12pt;"
            "margin-top:10pt;margin-right:0pt;line-height:20pt}.tip{color:#757575;font-size:12pt;"
            "margin-left:-15pt;margin-top:30pt;margin-right:5pt;line-height:20pt}</style><ol "
            "class=\"list\"><li>x %@</li></ol><div class=\"tip\"></div></body></html>");
  const std::string tablet = BWQuestionViewController::answerPage("<li>y</li>", "tip", true);
  EXPECT_NE(tablet.find("<body style=\"margin-top:25pt\">"), std::string::npos);
  EXPECT_NE(tablet.find("font-size:16pt;margin-top:15pt"), std::string::npos);
  EXPECT_NE(tablet.find("<ol class=\"list\"><li>y</li></ol><div class=\"tip\">tip</div>"),
            std::string::npos);
}

// Each comparison takes the complete list of faq_ events so far, so a stray or repeated entry
// fails it just as a missing one does. The logged number is the question's, not the row's: row 3
// reports 4 and row 0 reports 1.
TEST_F(FaqScreen, LikeAndDislikeReportTheQuestionAndCloseBackReportsNothing) {
  ASSERT_TRUE(open(3));
  ASSERT_TRUE(driver.tap("btnLike"));
  finish();
  EXPECT_TRUE(dynamic_cast<BWFaqViewController*>(top()));
  EXPECT_EQ(faqEvents(), std::vector<std::string>{"faq_feedback_like 4"});

  ASSERT_TRUE(open(0));
  ASSERT_TRUE(driver.tap("btnDislike"));
  finish();
  EXPECT_EQ(faqEvents(), (std::vector<std::string>{"faq_feedback_like 4", "faq_feedback_dislike 1"}));

  ASSERT_TRUE(open(5));
  EXPECT_EQ(answer()->questionNum(), 6u);
  // Escape closes only the answer, leaving the list on top; btnBack then closes the list as well.
  driver.pressKey(ui::Key::Escape);
  finish();
  EXPECT_TRUE(dynamic_cast<BWFaqViewController*>(top()));
  ASSERT_TRUE(driver.tap("btnBack"));
  finish();
  EXPECT_EQ(top(), first.get());
  // The back actions reported nothing.
  EXPECT_EQ(faqEvents(), (std::vector<std::string>{"faq_feedback_like 4", "faq_feedback_dislike 1"}));
}

class FaqScreenOnATablet : public FaqScreen {
 protected:
  FaqScreenOnATablet() : FaqScreen(ui::ScreenSpec::tabletScreen()) {}
};

TEST_F(FaqScreenOnATablet, UsesTheTabletsSizesAndPage) {
  auto* list = dynamic_cast<BWFaqViewController*>(top());
  ASSERT_TRUE(list);
  auto cell = list->tableView->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  EXPECT_DOUBLE_EQ(cell->textLabel()->style().font.size, 20);
  auto* page = open(1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->answerView->html(),
            BWQuestionViewController::answerPage(BWLocalizedString("qa_answer2"), "", true));
  EXPECT_TRUE(renderNonBlank(driver, "faq-answer-tablet"));
}

}  // namespace
