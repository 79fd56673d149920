/*
 * Shows a form of two yes/no questions and reports the answers. The two switches hold the answers;
 * the labels under them only repeat that state in words and follow each change. loadView creates
 * the controls, viewDidLoad puts both answers to no, and layoutScreen places the rows one below
 * the other. Committing reads the switches, reports, closes the screen and shows the thanks, while
 * the back button closes without reporting.
 */
#include "app/screens/info/BWVoteViewController.h"

#include <algorithm>

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Storyboard.h"
#include "platform/ui/view/Window.h"

namespace ui = platform::ui;

BWVoteViewController::BWVoteViewController() { sceneId = kSceneId; }

void BWVoteViewController::registerScene() {
  ui::Storyboard::shared().registerScene(kSceneId,
                                         [] { return std::make_shared<BWVoteViewController>(); });
}

void BWVoteViewController::loadView() {
  auto root = makeRootView(&BWVoteViewController::layoutScreen);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The actions reach the screen through this weak lookup, so a button or switch does not keep its
  // controller alive, and an action that fires after the screen is gone does nothing.
  auto self = [weak]() -> BWVoteViewController* {
    auto s = weak.lock();
    return s ? static_cast<BWVoteViewController*>(s.get()) : nullptr;
  };
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);
  mBanner = BWAddBanner(*root);
  mBtnBack = BWAddBannerBack(*mBanner, "btnBack", [self] {
    if (auto* s = self()) s->clickBack();
  });
  mLblTitle = BWAddBannerTitle(*mBanner, isPad(), BWLocalizedString("menu_vote"));

  // One base size drives the fonts of the form: on a phone 15 for the questions, 13 for the
  // answers and 17 for the button.
  const double size = isPad() ? 20 : 15;
  auto question = [&](const char* outlet, const char* key) {
    auto label = std::make_shared<ui::Label>();
    label->setOutlet(outlet);
    label->setText(BWLocalizedString(key));
    label->setFont(platform::Font{"Sans", size, false});
    label->setTextColor(ui::Color::rgb(51, 51, 51));
    label->setNumberOfLines(0);
    label->setLineBreak(ui::LineBreak::WordWrap);
    root->addSubview(label);
    return label;
  };
  auto answer = [&](const char* outlet) {
    auto label = std::make_shared<ui::Label>();
    label->setOutlet(outlet);
    label->setFont(platform::Font{"Sans", size - 2, false});
    label->setTextColor(ui::Color::rgb(120, 120, 120));
    root->addSubview(label);
    return label;
  };
  auto toggle = [&](const char* outlet, std::function<void()> changed) {
    auto s = std::make_shared<ui::Switch>();
    s->setOutlet(outlet);
    s->addAction(ui::ValueChanged, [changed = std::move(changed)](ui::Control&) { changed(); });
    root->addSubview(s);
    return s;
  };
  mLblPassword = question("lblPasswordQuestion", "vote_question_password");
  switchPassword = toggle("switchPassword", [self] {
    if (auto* s = self()) s->onSwitchPasswordChanged();
  });
  lblSwtichPasswordValue = answer("lblSwtichPasswordValue");
  mLblImport = question("lblImportQuestion", "vote_question_import");
  switchImport = toggle("switchImport", [self] {
    if (auto* s = self()) s->onSwitchImportChanged();
  });
  lblSwitchImportValue = answer("lblSwitchImportValue");

  btnCommit = std::make_shared<ui::Button>();
  btnCommit->setOutlet("btnCommit");
  btnCommit->setTitle(BWLocalizedString("vote_commit"));
  btnCommit->setTitleColor(ui::Color::white());
  btnCommit->setFont(platform::Font{"Sans", size + 2, true});
  btnCommit->setBackgroundColor(BWAccentColor());
  btnCommit->addAction(ui::TouchUpInside, [self](ui::Control&) {
    if (auto* s = self()) s->clickCommit();
  });
  root->addSubview(btnCommit);
}

void BWVoteViewController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  btnCommit->setCornerRadius(10.0);
  switchPassword->setOn(false);
  switchImport->setOn(false);
  // The words are set along with the switches, so the form reads right before the user touches
  // anything.
  setPasswordValue(false);
  setImportValue(false);
  layoutScreen();
}

void BWVoteViewController::layoutScreen() {
  // btnCommit is the last control loadView creates, so once it exists the others used below do
  // too.
  if (!isViewLoaded() || !btnCommit) return;
  const ui::Rect b = view()->bounds();
  double y = BWLayoutBanner(*mBanner, b.size.width, mBtnBack.get(), mLblTitle.get()) + 20;
  // Each question over the column's width less its switch; the answer in words below it. In a
  // wide window the form keeps to a readable column, so a switch stays by its question.
  const BWColumn column = BWReadableColumn(b.size.width);
  const double margin = 20, switchWidth = 51, switchHeight = 31;
  const double left = column.x + margin;
  // Three margins: left of the text, between text and switch, and right of the switch. A column
  // 400 wide leaves 400 - 60 - 51 = 289 for the text, and the switch starts 329 from the column's
  // left edge.
  const double textWidth = std::max(0.0, column.width - 3 * margin - switchWidth);
  // Places one row and moves y on to the next, so the order of the calls is the order on screen. A
  // question no taller than its switch gets a height of 31: its answer starts 35 below the row's
  // top and the next row 79 below. Beside a taller question the switch is centred.
  auto place = [&](ui::Label& question, ui::Switch& toggle, ui::Label& answer) {
    const double h = std::max(switchHeight, question.sizeThatFits({textWidth, 0}).height);
    question.setFrame({left, y, textWidth, h});
    toggle.setFrame({column.maxX() - margin - switchWidth, y + (h - switchHeight) / 2, switchWidth,
                     switchHeight});
    answer.setFrame({left, y + h + 4, textWidth, 20});
    y += h + 4 + 20 + 24;
  };
  place(*mLblPassword, *switchPassword, *lblSwtichPasswordValue);
  place(*mLblImport, *switchImport, *lblSwitchImportValue);
  btnCommit->setFrame({left, y, std::max(0.0, column.width - 2 * margin), 44});
}

void BWVoteViewController::setPasswordValue(bool value) {
  lblSwtichPasswordValue->setText(BWLocalizedString(value ? "vote_answer_yes" : "vote_answer_no"));
}

void BWVoteViewController::setImportValue(bool value) {
  lblSwitchImportValue->setText(BWLocalizedString(value ? "vote_answer_yes" : "vote_answer_no"));
}

// The switch is asked for its state, rather than the label being flipped, so the words cannot
// drift from the answer that gets reported.
void BWVoteViewController::onSwitchPasswordChanged() { setPasswordValue(switchPassword->isOn()); }

void BWVoteViewController::onSwitchImportChanged() { setImportValue(switchImport->isOn()); }

void BWVoteViewController::clickCommit() {
  const bool password = switchPassword->isOn();
  const bool importAnswer = switchImport->isOn();
  BWDataCollection::clickVoteSubmitNeedImport(password, importAnswer);
  // The thanks outlive the screen: they show on its window, over what is left after it.
  ui::View* window = view() ? view()->window() : nullptr;
  // The window is looked up before this call because the view may no longer lead to it once the
  // screen closes. Without a window no thanks are shown.
  closeMeAnimated(true);
  if (window) ui::Toast::show(window, BWLocalizedString("vote_thanks"));
}

void BWVoteViewController::clickBack() { closeMeAnimated(true); }
