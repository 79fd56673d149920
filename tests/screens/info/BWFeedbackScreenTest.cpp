// The feedback conversation: bubbles rebuilt from the feedback table, the input panel growing
// with its lines and riding the keyboard, sending to a loopback stand-in of the feedback
// service (the text arrives, the bubble shows, a fetched reply shows on the next visit), the
// failures, the e-mail panel, and hostile texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "../../app/service/TestHttpServer.h"
#include "../../app/ui/ShellTestSupport.h"
#include "app/cloud/BWFeedbackEngine.h"
#include "app/cloud/BWFeedbackService.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/info/BWFeedbackCell.h"
#include "app/screens/info/BWFeedbackController.h"
#include "core/common/UrlUtils.h"
#include "fixtures/Poll.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/host/Keyboard.h"
#include "screens/ScreenGallery.h"

namespace ui = platform::ui;
using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;

namespace {

// Pads month and day to two digits, so day(2026, 3, 5) parses "2026-03-05 12:00:00". The parsed
// value is dereferenced unchecked, so the arguments must form a real date.
BWFeedback::Date day(int year, unsigned month, unsigned dayOfMonth) {
  return *BWUtils::dateFromDbString(std::to_string(year) + "-" + (month < 10 ? "0" : "") +
                                    std::to_string(month) + "-" + (dayOfMonth < 10 ? "0" : "") +
                                    std::to_string(dayOfMonth) + " 12:00:00");
}

// Without a reply the row has neither reply text nor reply date, and the replied argument is
// ignored. The ASSERT at the end leaves only this helper, so after a failed insert the test itself
// continues.
void insertRow(uint32_t id, const std::string& content, std::optional<std::string> reply = {},
               BWFeedback::Date created = day(2026, 3, 1),
               BWFeedback::Date replied = day(2026, 3, 5)) {
  BWFeedback row;
  row.setFeedbackId(id);
  row.setContent(content);
  row.setCreateDate(created);
  if (reply) {
    row.setReply(*reply);
    row.setReplyDate(replied);
  }
  ASSERT_TRUE(BWFeedbackAgent().insert(row));
}

// Builds the complete raw response, status line and headers included. Content-Length is counted
// from the body, so changing a body needs no other edit.
HttpReply json(const std::string& body) {
  return HttpReply({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body});
}

// Opens the conversation with the service replaced by fakes. The fake send answers nothing by
// itself: it records the text and keeps the two callbacks, so a test chooses when the service
// answers and how. The internet and relay flags are read at the moment of each call, so a test can
// flip them while the screen is open.
class FeedbackScreen : public shell_test::ShellUiTest {
 protected:
  explicit FeedbackScreen(ui::ScreenSpec spec = {}) : driver(spec) {}

  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    ASSERT_TRUE(BWDatabaseAgent::databaseAgent().reopen());
    ui::Keyboard::setHeight(0);
    BWFeedbackController::registerScene();
    BWFeedbackController::Services s;
    s.internetEnabled = [this] { return internet; };
    s.relaySet = [this] { return relay; };
    // The callbacks are moved into the fixture, and a later send replaces those of an earlier one.
    s.send = [this](const std::string& text, std::function<void(const BWFeedback&)> done,
                    std::function<void(const BWError&)> failed) {
      sends.push_back(text);
      pendingDone = std::move(done);
      pendingFailed = std::move(failed);
    };
    BWFeedbackController::setServices(s);
  }
  void TearDown() override {
    // Closing one alert can bring up the next, so they are dismissed in turn, by the cancel button
    // or by the first button if there is none. The limit of 20 keeps an alert that returns each
    // time from hanging the teardown.
    for (int i = 0; i < 20; ++i) {
      auto shown = ui::AlertCenter::shared().visible();
      if (!shown) break;
      shown->pressButtonAtIndex(shown->cancelIndex().value_or(0));
      driver.settle();
    }
    ui::Keyboard::setHeight(0);
    // The kept callbacks may hold on to the screen that passed them in, so they are dropped before
    // the screen is released.
    pendingDone = nullptr;
    pendingFailed = nullptr;
    screen.reset();
    driver.setRoot(nullptr);
    driver.settle();
    // The lambdas installed in SetUp capture this, so they have to be replaced before the fixture
    // is destroyed.
    BWFeedbackController::setServices(BWFeedbackController::Services::standard());
    platform::UserDefaults::standard().remove(BWFeedbackEngine::kRelayHostKey);
    shell_test::ShellUiTest::TearDown();
  }

  // The screen presented over a plain first screen, as the menu presents it, loaded.
  // One shown before is closed first.
  BWFeedbackController& open() {
    // A second call within a test plays a second visit: the shown screen is dismissed and a new
    // controller is built. screen owns the controller for the fixture, so a reference from an
    // earlier open() must not be used afterwards.
    if (first && first->presentedViewController()) {
      first->dismissViewController(false);
      finish();
    }
    first = std::make_shared<ui::ViewController>();
    driver.setRoot(first);
    driver.settle();
    screen = std::dynamic_pointer_cast<BWFeedbackController>(
        ui::Storyboard::shared().instantiate(BWFeedbackController::kSceneId));
    first->presentViewController(screen, false);
    finish();
    return *screen;
  }
  void finish() {
    driver.settle();
    driver.advance(1);
    driver.settle();
  }
  // Runs the loop until the condition holds (a real server answers on its own threads).
  bool waitFor(const std::function<bool()>& done) {
    // Settling the driver while polling lets the UI handle what the server's answer brings;
    // without it a condition on the screen would not come true.
    return testing_support::waitUntil(done, testing_support::kPollLimit,
                                      [this] { driver.settle(); });
  }
  BWFeedbackCell* cell(int row) {
    // Null both when the row has no cell and when its cell is of another class, so tests assert
    // the result before using it.
    return dynamic_cast<BWFeedbackCell*>(screen->tableView->cellForRowAtIndexPath({0, row}).get());
  }
  // One line per talk: type, shown date, content. Type 0 is the user's message and 1 the
  // service's, as in "0 2026-03-01 Thanks".
  std::vector<std::string> talkLines() const {
    std::vector<std::string> out;
    for (const auto& t : screen->talks()) {
      out.push_back(std::to_string(t->talkType) + " " + t->shownDate() + " " + t->content);
    }
    return out;
  }
  void typeLines(int lines) {
    driver.typeText("line 1");
    for (int i = 2; i <= lines; ++i) {
      driver.pressKey(ui::Key::Return, ui::ModShift);
      driver.typeText("line " + std::to_string(i));
    }
    finish();
  }
  // The two spaces are not a slip: the welcome has no date, so the date between the two separators
  // of talkLines() is empty.
  std::string welcome() const { return "1  " + BWLocalizedString("feed_back_welcome"); }

  shell_test::ShellUi driver;
  std::shared_ptr<ui::ViewController> first;
  std::shared_ptr<BWFeedbackController> screen;
  bool internet = true;
  bool relay = true;
  std::vector<std::string> sends;
  // Null until the fake send has run, which tests can use as a sign that a send was started.
  std::function<void(const BWFeedback&)> pendingDone;
  std::function<void(const BWError&)> pendingFailed;
};

TEST_F(FeedbackScreen, AnEmptyTableShowsTheWelcomeOnly) {
  auto& s = open();
  EXPECT_EQ(talkLines(), std::vector<std::string>{welcome()});
  EXPECT_EQ(s.tableView->numberOfRowsInSection(0), 1);
  ASSERT_TRUE(cell(0));
  EXPECT_STREQ(cell(0)->className(), "BWFeedbackSiteCell");
  EXPECT_EQ(cell(0)->lblDatetime.lock()->text(), "");
  EXPECT_TRUE(driver.renderPng(screen_gallery::folder("info") / "feedback-empty.png"));
}

TEST_F(FeedbackScreen, RowsGiveAMessageAndItsReplyDatedByTheReplyOnceOnEveryVisit) {
  insertRow(7, "Where are my photos?", std::string("In Received."), day(2026, 3, 1),
            day(2026, 3, 5));
  insertRow(8, "Thanks");
  // Declared before the observer, whose lambda writes to it by reference, so that it is destroyed
  // after the observer.
  std::vector<bool> posted;
  auto observer = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWFeedbackService::kNewFeedback, [&posted](const platform::notify::Notification& n) {
        posted.push_back(std::any_cast<bool>(n.object));
      });
  BWFeedbackService::defaultService()->setHasNewFeedback(true);
  auto& s = open();
  // Row 7 becomes two talks, the message under its creation date and the reply under its own,
  // while row 8 has no reply and gives only one. With the welcome that makes four.
  const std::vector<std::string> expected{welcome(), "0 2026-03-01 Where are my photos?",
                                          "1 2026-03-05 In Received.", "0 2026-03-01 Thanks"};
  EXPECT_EQ(talkLines(), expected);
  // Opening marks the replies read.
  EXPECT_FALSE(BWFeedbackService::defaultService()->hasNewFeedback());
  // Exactly one notification is expected, carrying false. The observer was already listening when
  // the flag was raised above, so this also requires that raising it brought no notification of
  // its own.
  EXPECT_EQ(posted, std::vector<bool>{false});
  EXPECT_STREQ(cell(1)->className(), "BWFeedbackMeCell");
  EXPECT_STREQ(cell(2)->className(), "BWFeedbackSiteCell");
  EXPECT_EQ(cell(2)->lblDatetime.lock()->text(), "2026-03-05");
  EXPECT_TRUE(driver.renderPng(screen_gallery::folder("info") / "feedback-talks.png"));

  // Every appearance rebuilds the conversation: nothing shows twice.
  s.loadData();
  s.viewWillAppear(false);
  finish();
  EXPECT_EQ(talkLines(), expected);
  EXPECT_EQ(s.tableView->numberOfRowsInSection(0), 4);
}

// Recomputes the layout from measured text and compares it with the real frames. Take t = 30 for
// the text and d = 13 for the date in a user's bubble: the row is 48 + 30 + 13 = 91 high, the
// bubble starts at 16 and is 33 + 24 + 13 = 70 high, so it ends at 86, inside the row.
TEST_F(FeedbackScreen, BubbleFramesAndRowHeights) {
  insertRow(1, "A question that is long enough to take more than one line in its bubble",
            std::string("Short"));
  auto& s = open();
  const platform::Font text{"Sans", 13, false}, date{"Sans", 11, false};
  // The three rows are the welcome, the question and its reply, which covers an undated bubble and
  // both sides of the conversation.
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const BWTalk& talk = *s.talks()[std::size_t(row)];
    const double t = BWString::fitSizeWithFont(talk.content, text, {200, 0}).height;
    // The date's height doesn't depend on which day it is, so one sample date serves for all; an
    // undated talk adds nothing.
    const double d =
        talk.datetime ? BWString::fitSizeWithFont("2026-03-01", date, {200, 0}).height : 0;
    const bool mine = talk.talkType == BWTalk::TalkMine;
    const double m = mine ? 16 : 8;
    EXPECT_DOUBLE_EQ(BWFeedbackCell::heightWithTalk(talk, false), (mine ? 48 : 40) + t + d);
    EXPECT_DOUBLE_EQ(s.tableView->rectForRowAtIndexPath({0, row}).size.height,
                     (mine ? 48 : 40) + t + d);
    BWFeedbackCell* c = cell(row);
    ASSERT_TRUE(c);
    const ui::Rect pannel = c->pannel.lock()->frame();
    EXPECT_DOUBLE_EQ(pannel.minY(), m);
    EXPECT_DOUBLE_EQ(pannel.size.height, t * 1.1 + 24 + d);
    // The 200 points of text width plus 24 of padding.
    EXPECT_DOUBLE_EQ(pannel.size.width, 224);
    // The user's bubble at the right beside the avatar, the service's at the left.
    if (mine) {
      EXPECT_GT(pannel.minX(), 0);
      EXPECT_LT(pannel.maxX(), c->imgAvatar.lock()->frame().minX());
    } else {
      EXPECT_GT(pannel.minX(), c->imgAvatar.lock()->frame().maxX());
    }
    const ui::Rect label = c->lblFeedback.lock()->frame();
    EXPECT_DOUBLE_EQ(label.origin.y, 8) << label.origin.y - 8;
    EXPECT_DOUBLE_EQ(label.size.width, 200);
    EXPECT_DOUBLE_EQ(label.size.height, t * 1.1);
    const ui::Rect when = c->lblDatetime.lock()->frame();
    // The label starts at 8 and is t * 1.1 high, so 8 points separate it from the date. With t =
    // 30 the date starts at 33 + 16 = 49.
    EXPECT_DOUBLE_EQ(when.origin.y, t * 1.1 + 16);
    EXPECT_DOUBLE_EQ(when.size.height, d);
  }
}

struct Growth {
  const char* name;
  ui::ScreenSpec spec;
  std::vector<double> heights;  // the panel's height with 1, 2, 3, 4, 5 lines
};

class FeedbackGrowth : public FeedbackScreen, public ::testing::WithParamInterface<Growth> {
 protected:
  FeedbackGrowth() : FeedbackScreen(GetParam().spec) {}
};

TEST_P(FeedbackGrowth, TheInputGrowsByFifteenPointsALineUpToTheScreensMostAndShrinksBack) {
  auto& s = open();
  const double bottom = GetParam().spec.height;
  const ui::Rect designed = s.originFrameOfPannelFeedback();
  // The resting panel is 50 points high and sits on the bottom edge: on a 320x568 screen it is at
  // y = 518.
  EXPECT_EQ(designed, (ui::Rect{0, bottom - 50, GetParam().spec.width, 50}));
  ASSERT_TRUE(driver.tap("txtFeedback"));
  driver.typeText("line 1");
  // The number of lines typed follows the length of the heights list, so the tablet entry with its
  // seven values runs to seven lines. The steps are 50, 65, 80 and so on until the cap, after
  // which more lines leave the height as it is.
  for (std::size_t lines = 1; lines <= GetParam().heights.size(); ++lines) {
    SCOPED_TRACE(lines);
    if (lines > 1) {
      driver.pressKey(ui::Key::Return, ui::ModShift);
      driver.typeText("line " + std::to_string(lines));
    }
    finish();
    const ui::Rect f = s.pannelFeedback->frame();
    EXPECT_DOUBLE_EQ(f.size.height, GetParam().heights[lines - 1]);
    EXPECT_DOUBLE_EQ(f.maxY(), bottom) << "it grows upward";
  }
  // Deleting lines shrinks it again, line by line.
  for (std::size_t lines = GetParam().heights.size(); lines > 1; --lines) {
    SCOPED_TRACE(lines);
    // "line N" is six characters and the break one more. This holds while N has a single digit, so
    // a list of ten or more heights would need another count.
    for (int i = 0; i < 7; ++i) driver.pressKey(ui::Key::Backspace);  // "line N" and its break
    finish();
    // With line number "lines" removed, one line fewer remains, and its height is at index lines -
    // 2.
    EXPECT_DOUBLE_EQ(s.pannelFeedback->frame().size.height, GetParam().heights[lines - 2]);
  }
  EXPECT_EQ(s.lineNumber(), 1);
  EXPECT_EQ(s.pannelFeedback->frame(), designed);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FeedbackGrowth,
    ::testing::Values(
        Growth{"Phone480", {320, 480, 2, false}, {50, 65, 80, 80, 80}},
        Growth{"Phone568", ui::ScreenSpec::phone(), {50, 65, 80, 95, 95}},
        Growth{"Tablet", ui::ScreenSpec::tabletScreen(), {50, 65, 80, 95, 110, 125, 125}}),
    [](const ::testing::TestParamInfo<Growth>& g) { return std::string(g.param.name); });

TEST_F(FeedbackScreen, APastedMessageOfManyLinesSizesThePanelForTheMost) {
  auto& s = open();
  ASSERT_TRUE(driver.tap("txtFeedback"));
  driver.app().setClipboardText("a\nb\nc\nd\ne\nf\n");
  s.txtFeedback->paste();
  finish();
  // The pasted text has six breaks, but the line count stops at the 4 that this screen height
  // allows: 50 + 3 * 15 = 95.
  EXPECT_EQ(s.lineNumber(), 4);
  EXPECT_DOUBLE_EQ(s.pannelFeedback->frame().size.height, 95);
  // Two quick changes during one slide end where the text says.
  s.txtFeedback->setText("");
  driver.typeText("x");
  driver.pressKey(ui::Key::Return, ui::ModShift);
  // There is no finish() between the two breaks, so the second change arrives before the first
  // slide has been run to its end. The panel must still finish at the height for three lines.
  driver.pressKey(ui::Key::Return, ui::ModShift);
  finish();
  EXPECT_EQ(s.lineNumber(), 3);
  EXPECT_DOUBLE_EQ(s.pannelFeedback->frame().size.height, 80);
}

TEST_F(FeedbackScreen, SendingWithTheKeyboardUpToAStandInServiceAndItsReplyLater) {
  // The handler runs on the server's threads while the test reads bodies, so both sides take this
  // mutex.
  std::mutex mutex;
  std::vector<std::string> bodies;
  TestHttpServer relayServer([&](const std::string& request) {
    if (request.rfind("POST ", 0) == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      bodies.push_back(brindlow::test::requestBody(request));
      return json(R"({"feedbackId": 41, "content": "line 1\nline 2\nline 3"})");
    }
    // Requests other than POST are answered as a fetch. The id 41 is the one given to the posted
    // message, which ties this reply to the row stored by the send.
    return json(
        R"({"feedbackId": 41, "reply": "We fixed it", "replyDate": "2026-04-02T09:30:00"})");
  });
  platform::UserDefaults::standard().setString(BWFeedbackEngine::kRelayHostKey,
                                               "127.0.0.1:" + std::to_string(relayServer.port()));
  // The real sending path is kept and only the internet check is replaced, so the test doesn't
  // depend on the machine's network state.
  BWFeedbackController::Services services = BWFeedbackController::Services::standard();
  services.internetEnabled = [] { return true; };
  BWFeedbackController::setServices(services);

  ui::Keyboard::setHeight(ui::Keyboard::kPhoneHeight);
  auto& s = open();
  ASSERT_TRUE(driver.tap("txtFeedback"));
  finish();
  // The panel rides on the keyboard: 568 - 216 - 50 puts its top at y = 302. With three lines it
  // is 80 high and its top moves up to 272, while its lower edge stays at 352.
  EXPECT_EQ(s.pannelFeedback->frame(), (ui::Rect{0, 568 - 216 - 50, 320, 50}));
  EXPECT_FALSE(s.fullScreenControl()->hidden());
  typeLines(3);
  EXPECT_EQ(s.pannelFeedback->frame(), (ui::Rect{0, 568 - 216 - 80, 320, 80}));

  ASSERT_TRUE(driver.tap("btnSend"));
  s.clickSend();  // a second press while the first runs (or its panel slides) sends nothing
  // The conversation starts with the welcome alone, so a second talk means that the send was
  // answered and its bubble added.
  ASSERT_TRUE(waitFor([&] { return s.talks().size() == 2; }));
  finish();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    // The & in the searched text marks the end of the field, so extra characters after the third
    // line would fail the match.
    EXPECT_NE(urlDecode(bodies[0], true).find("content=line 1\nline 2\nline 3&"), std::string::npos)
        << bodies[0];
  }
  EXPECT_EQ(s.pannelFeedback->frame(), s.originFrameOfPannelFeedback());
  EXPECT_EQ(s.txtFeedback->frame(), s.originFrameOfTxtFeedback());
  EXPECT_EQ(s.lineNumber(), 1);
  EXPECT_EQ(s.txtFeedback->text(), "");
  EXPECT_FALSE(s.sending());
  EXPECT_TRUE(s.fullScreenControl()->hidden());
  ASSERT_EQ(s.talks().size(), 2u);
  EXPECT_EQ(s.talks()[1]->content, "line 1\nline 2\nline 3");
  // The new bubble is in view at the bottom of the conversation.
  const ui::Rect row = s.tableView->rectForRowAtIndexPath({0, 1});
  const double shownBottom = s.tableView->contentOffset().y + s.tableView->bounds().size.height;
  // Half a point of tolerance absorbs rounding in the scroll offset; together the two checks
  // require the whole row to be in view.
  EXPECT_LE(row.maxY(), shownBottom + 0.5);
  EXPECT_GE(row.minY(), s.tableView->contentOffset().y - 0.5);
  ASSERT_EQ(BWFeedbackAgent().feedbacks().size(), 1u);

  // A later fetch pass stores the reply; the next visit shows it.
  BWFeedbackService::Options options;
  options.fetchAllowed = [] { return true; };
  options.relayHost = "127.0.0.1:" + std::to_string(relayServer.port());
  auto service = BWFeedbackService::create(options);
  // Atomic because the completion callback may run on another thread than the test. It captures
  // this local by reference, so the wait below also keeps the variable alive until the callback
  // has run.
  std::atomic<bool> fetched{false};
  service->fetchFeedbackFromCloud([&] { fetched = true; });
  ASSERT_TRUE(waitFor([&] { return fetched.load(); }));
  // Calling the appearance method directly plays the next visit on the same controller, which then
  // rebuilds its talks from the table.
  s.viewWillAppear(false);
  finish();
  ASSERT_EQ(s.talks().size(), 3u);
  EXPECT_EQ(s.talks()[2]->talkType, BWTalk::TalkSite);
  EXPECT_EQ(s.talks()[2]->content, "We fixed it");
  // Only the day of the reply's time stamp "2026-04-02T09:30:00" is shown.
  EXPECT_EQ(s.talks()[2]->shownDate(), "2026-04-02");
}

// The field's hint says it: Return sends, Shift+Return starts a new line. With no relay set
// nothing can be sent, and an alert names what is missing and the setting that gives it.
TEST_F(FeedbackScreen, ReturnSendsAndAMissingRelayIsSaid) {
  auto& s = open();
  EXPECT_EQ(s.txtFeedback->placeholder, BWLocalizedString("feedback_placeholder"));
  ASSERT_TRUE(driver.tap("txtFeedback"));
  driver.typeText("one");
  driver.pressKey(ui::Key::Return, ui::ModShift);
  driver.typeText("two");
  EXPECT_EQ(s.txtFeedback->text(), "one\ntwo");
  EXPECT_TRUE(sends.empty());

  // The same Return that sends with a relay set must now raise the alert and leave the text and
  // the sending state untouched.
  relay = false;
  driver.pressKey(ui::Key::Return);
  driver.settle();
  EXPECT_TRUE(sends.empty());
  ASSERT_FALSE(driver.alerts().empty());
  EXPECT_EQ(driver.alerts().front()->message(),
            ui::formatLocalized(BWLocalizedString("feedback_no_relay"),
                                {std::string(BWFeedbackEngine::kRelayHostKey)}));
  // The key is also checked as a literal, because the comparison above would still pass if the
  // constant itself changed.
  EXPECT_NE(driver.alerts().front()->message().find("relay.server.host"), std::string::npos);
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("known")));
  EXPECT_EQ(s.txtFeedback->text(), "one\ntwo");
  EXPECT_FALSE(s.sending());

  relay = true;
  // The alert came in between, so the field is tapped again to make sure that Return goes to it.
  ASSERT_TRUE(driver.tap("txtFeedback"));
  driver.pressKey(ui::Key::Return);
  driver.settle();
  EXPECT_EQ(sends, std::vector<std::string>{"one\ntwo"});
}

TEST_F(FeedbackScreen, FailuresKeepTheText) {
  auto& s = open();
  // Blank: an alert, nothing sent.
  ASSERT_TRUE(driver.tap("txtFeedback"));
  // Spaces count as no content, so trimming must come before the check for an empty message.
  driver.typeText("   ");
  ASSERT_TRUE(driver.tap("btnSend"));
  ASSERT_FALSE(driver.alerts().empty());
  EXPECT_EQ(driver.alerts().front()->message(), BWLocalizedString("feedback_no_content"));
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("known")));
  EXPECT_TRUE(sends.empty());

  // No internet: the toast, the text kept, nothing sent.
  internet = false;
  s.txtFeedback->setText("Hello");
  ASSERT_TRUE(driver.tap("btnSend"));
  driver.settle();
  EXPECT_TRUE(driver.findByText(BWLocalizedString("feedback_failed")));
  EXPECT_TRUE(sends.empty());
  EXPECT_EQ(s.txtFeedback->text(), "Hello");
  EXPECT_FALSE(s.sending());

  // The service fails: the same.
  internet = true;
  ASSERT_TRUE(driver.tap("btnSend"));
  // The text is still the "Hello" that the offline attempt kept, so a retry needs no typing. The
  // list has one entry, which shows that neither earlier attempt reached the service.
  ASSERT_EQ(sends, std::vector<std::string>{"Hello"});
  ASSERT_TRUE(pendingFailed);
  // Plays the service's failure through the kept callback. Afterwards the welcome must still be
  // the only talk, and the screen must be ready to send again.
  pendingFailed(BWError(BWErrorCode::HttpError));
  finish();
  EXPECT_EQ(s.txtFeedback->text(), "Hello");
  EXPECT_EQ(s.talks().size(), 1u);
  EXPECT_FALSE(s.sending());
}

TEST_F(FeedbackScreen, TheEmailPanelStoresTheAddressAsTyped) {
  auto& s = open();
  EXPECT_EQ(s.pannelTips->frame(), s.banner->frame()) << "folded onto the banner";
  ASSERT_TRUE(driver.tap("btnProfile"));
  finish();
  EXPECT_EQ(s.pannelTips->frame(), s.frameTips());
  EXPECT_FALSE(s.fullScreenControl()->hidden());
  // The table makes room for the unfolded panel by starting where it ends.
  EXPECT_DOUBLE_EQ(s.tableView->frame().minY(), s.frameTips().maxY());

  // Spaces only: refused, nothing stored.
  ASSERT_TRUE(driver.tap("txtEmail"));
  driver.typeText("   ");
  ASSERT_TRUE(driver.tap("btnSaveEmail"));
  EXPECT_TRUE(driver.findByText(BWLocalizedString("toast_not_empty")));
  EXPECT_FALSE(platform::UserDefaults::standard().getString(BWFeedbackController::kEmailKey));

  // The spaces around the address are deliberate input: the check refuses blank text only, and
  // what is stored must keep them.
  s.txtEmail->setText(" me@example.org ");
  ASSERT_TRUE(driver.tap("btnSaveEmail"));
  finish();
  EXPECT_EQ(platform::UserDefaults::standard().getString(BWFeedbackController::kEmailKey),
            " me@example.org ");
  EXPECT_EQ(s.pannelTips->frame(), s.banner->frame());
  EXPECT_TRUE(s.fullScreenControl()->hidden());

  // A tap on the dimming closes the panel; the address comes back on the next visit.
  ASSERT_TRUE(driver.tap("btnProfile"));
  finish();
  // A point in the lower half of the 320-wide screen, away from the panel at the top, so the tap
  // lands on the dimming.
  driver.tapAt({160, 400});
  finish();
  EXPECT_EQ(s.pannelTips->frame(), s.banner->frame());
  open();
  EXPECT_EQ(driver.findAs<ui::TextField>("txtEmail")->text(), " me@example.org ");
}

TEST_F(FeedbackScreen, HostileAndHugeTextsAreShownSafelyAndBounded) {
  const std::string huge(1 << 20, 'x');
  // An escape character, a bidi override and a byte that is not valid UTF-8 must appear as visible
  // escapes, while the line break stays a real break.
  insertRow(1, "ok", std::string("esc\x1b[2J bidi\xe2\x80\xae bad\xff\nnext line"));
  insertRow(2, huge, huge);
  auto& s = open();
  // The welcome plus a message and a reply for each of the two rows.
  ASSERT_EQ(s.talks().size(), 5u);
  EXPECT_EQ(s.talks()[2]->shownContent(), "esc\\x1b[2J bidi\\u202e bad\\xff\nnext line");
  for (const auto& talk : s.talks()) {
    EXPECT_LE(talk->shownContent().size(), BWTalk::kMaxShownBytes);
  }
  // Row 4 is the huge reply, the last of the five, so the picture shows how a shortened text is
  // drawn.
  s.tableView->scrollToRowAtIndexPath({0, 4}, ui::ScrollPosition::Bottom, false);
  finish();
  EXPECT_TRUE(driver.renderPng(screen_gallery::folder("info") / "feedback-huge.png"));

  // 100 KB pasted: the field keeps what it holds at most.
  ASSERT_TRUE(driver.tap("txtFeedback"));
  driver.app().setClipboardText(std::string(100 * 1024, 'y'));
  s.txtFeedback->paste();
  finish();
  // The 102400 pasted characters are one byte each, so the size in bytes equals the character
  // count and can be compared with the field's limit directly.
  EXPECT_EQ(s.txtFeedback->text().size(), ui::TextField::kMaxMultilineLength);
}

}  // namespace
