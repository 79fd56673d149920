/*
 * Builds one question's answer screen: loadView makes the banner, the HTML view and the two
 * feedback buttons, viewDidLoad fills in the localized texts, and layoutScreen places everything
 * for the current size. The question's number is the state these steps share with the feedback: it
 * picks the texts and is sent with the report, so it has to be set before the view loads. Either
 * feedback button reports first and then dismisses; the back button only dismisses.
 */
#include "app/screens/info/BWQuestionViewController.h"

#include <algorithm>

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// The answer page of a phone and of a tablet: the answer's items in the ordered list, the tip
// in the paragraph below it.
constexpr const char* kPhonePage =
    "<html><head><meta charset=\"utf-8\"></head><body style=\"margin-top:20pt\"><style "
    "type=\"text/css\">.list{margin-left:-10pt; }.list li{color:#191919;font-size:12pt;margin-top:"
    "10pt;margin-right:0pt;line-height:20pt}.tip{color:#757575;font-size:12pt;margin-left:-15pt;"
    "margin-top:30pt;margin-right:5pt;line-height:20pt}</style><ol class=\"list\">%@</ol><div "
    "class=\"tip\">%@</div></body></html>";
constexpr const char* kTabletPage =
    "<html><head><meta charset=\"utf-8\"></head><body style=\"margin-top:25pt\"><style "
    "type=\"text/css\">.list{margin-left:0pt; }.list li{color:#191919;font-size:16pt;margin-top:"
    "15pt;margin-right:0pt;line-height:25pt}.tip{color:#757575;font-size:16pt;margin-left:-20pt;"
    "margin-top:30pt;margin-right:10pt;line-height:20pt}</style><ol class=\"list\">%@</ol><div "
    "class=\"tip\">%@</div></body></html>";

constexpr double kButtonBarHeight = 64;

}  // namespace

BWQuestionViewController::BWQuestionViewController() { sceneId = kSceneId; }

// The factory has to hand out a shared pointer: loadView relies on weak_from_this(), which gives
// an empty pointer for an object that no shared pointer owns.
void BWQuestionViewController::registerScene() {
  ui::Storyboard::shared().registerScene(kSceneId,
                                         [] { return std::make_shared<BWQuestionViewController>(); });
}

// Cuts the template at its two %@ marks and joins the pieces around the answer and the tip. Both
// go in as they are, so markup in the answer, such as list items, takes effect. In "A%@B%@C" the
// marks are at 1 and 4, which leaves the pieces "A", "B" and "C". A template must keep both marks,
// the answer's first, as the cuts are computed from their positions.
std::string BWQuestionViewController::answerPage(const std::string& answer, const std::string& tip,
                                                 bool pad) {
  // The two places filled in order; what fills the first is never read for the second.
  const std::string page = pad ? kTabletPage : kPhonePage;
  const std::size_t first = page.find("%@");
  const std::size_t second = page.find("%@", first + 2);
  return page.substr(0, first) + answer + page.substr(first + 2, second - first - 2) + tip +
         page.substr(second + 2);
}

void BWQuestionViewController::loadView() {
  auto root = makeRootView(&BWQuestionViewController::layoutScreen);
  // The buttons belong to views this controller owns, so their actions hold it weakly; a shared
  // pointer in them would form a cycle and keep the screen alive.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto self = [weak]() -> BWQuestionViewController* {
    auto s = weak.lock();
    return s ? static_cast<BWQuestionViewController*>(s.get()) : nullptr;
  };
  root->setBackgroundColor(ui::Color::white());
  setView(root);
  mBanner = BWAddBanner(*root);
  mBtnBack = BWAddBannerBack(*mBanner, "btnBack", [self] {
    if (auto* s = self()) s->clickBack();
  });
  lblTitle = BWAddBannerTitle(*mBanner, isPad());
  // A question is a sentence: two lines before it is cut.
  lblTitle->setNumberOfLines(2);
  lblTitle->setLineBreak(ui::LineBreak::WordWrap);
  answerView = std::make_shared<ui::HtmlView>();
  answerView->setOutlet("answerView");
  root->addSubview(answerView);

  mButtonBar = std::make_shared<ui::View>();
  mButtonBar->setOutlet("buttonBar");
  mButtonBar->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  root->addSubview(mButtonBar);
  auto button = [&](const char* outlet, const char* key, std::function<void()> action) {
    auto b = std::make_shared<ui::Button>();
    b->setOutlet(outlet);
    b->setTitle(BWLocalizedString(key));
    b->setTitleColor(ui::Color::white());
    b->setBackgroundColor(BWAccentColor());
    b->setFont(platform::Font{"Sans", 16, true});
    b->addAction(ui::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
    mButtonBar->addSubview(b);
    return b;
  };
  mBtnLike = button("btnLike", "faq_like", [self] {
    if (auto* s = self()) s->clickLike();
  });
  mBtnDislike = button("btnDislike", "faq_dislike", [self] {
    if (auto* s = self()) s->clickDisklike();
  });
}

void BWQuestionViewController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  // Number 3 reads "qa_question3" and "qa_answer3". The texts are read only here: a number set
  // later would change what the feedback reports but not what is shown.
  const std::string n = std::to_string(mQuestionNum);
  lblTitle->setText(BWLocalizedString("qa_question" + n));
  answerView->loadHTMLString(answerPage(BWLocalizedString("qa_answer" + n), "", isPad()),
                             "text/html");
  layoutScreen();
}

void BWQuestionViewController::layoutScreen() {
  if (!isViewLoaded() || !answerView) return;
  const ui::Rect b = view()->bounds();
  const double top = BWLayoutBanner(*mBanner, b.size.width, mBtnBack.get(), lblTitle.get());
  // The bar comes before the answer when room is short: with 40 points under the banner the bar
  // takes all 40 and the answer's height falls to 0.
  const double bar = std::min(kButtonBarHeight, std::max(0.0, b.size.height - top));
  // The bar spans the window; the answer and the bar's buttons keep to a readable column.
  const BWColumn column = BWReadableColumn(b.size.width);
  answerView->setFrame({column.x, top, column.width, std::max(0.0, b.size.height - top - bar)});
  mButtonBar->setFrame({0, b.size.height - bar, b.size.width, bar});
  // Two buttons side by side, 10 points apart and from the column's edges.
  const double w = std::max(0.0, (column.width - 30) / 2), h = std::max(0.0, bar - 20);
  // In a column 430 wide, w is 200: the buttons start 10 and 220 from the column's left edge, and
  // the second ends 10 short of the right one. The full bar of 64 makes them 44 tall.
  mBtnLike->setFrame({column.x + 10, 10, w, h});
  mBtnDislike->setFrame({column.x + 20 + w, 10, w, h});
}

void BWQuestionViewController::clickBack() { dismissViewController(true); }

void BWQuestionViewController::clickLike() {
  BWDataCollection::faqFeedbackQuestionNum(true, std::int32_t(mQuestionNum));
  dismissViewController(true);
}

void BWQuestionViewController::clickDisklike() {
  BWDataCollection::faqFeedbackQuestionNum(false, std::int32_t(mQuestionNum));
  dismissViewController(true);
}
