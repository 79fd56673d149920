// The frequently asked questions: a list of six questions, each leading to its answer screen
// (BWQuestionViewController) through the transition "show_question".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/base/BWViewController.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/TableView.h"

class BWFaqViewController : public BWViewController,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kSceneId = "faqController";
  static constexpr const char* kShowQuestion = "show_question";
  static constexpr int kQuestionCount = 6;

  BWFaqViewController();
  const char* className() const override { return "BWFaqViewController"; }
  // The screen and its transition to the answer screen.
  static void registerScene();

  void loadView() override;
  void viewDidLoad() override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  void clickBack();

  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath ip) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::TableView&, platform::ui::IndexPath ip) override;
  // A question shows whole: its row grows to the lines it wraps to.
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath ip) override;

  const std::vector<std::string>& questions() const { return mQuestions; }
  std::shared_ptr<platform::ui::Label> lblTitle;
  std::shared_ptr<platform::ui::TableView> tableView;

 private:
  void layoutScreen();
  std::vector<std::string> mQuestions;
  std::shared_ptr<platform::ui::View> mBanner;
  std::shared_ptr<platform::ui::Button> mBtnBack;
};
