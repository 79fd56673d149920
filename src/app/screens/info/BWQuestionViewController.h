// One question's answer: the question as the title, the answer as a small page in the
// phone's or the tablet's template, and two buttons asking whether it helped; each reports
// its answer with the question's number and closes the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/ui/base/BWViewController.h"
#include "platform/ui/text/HtmlView.h"
#include "platform/ui/text/Label.h"

class BWQuestionViewController : public BWViewController {
 public:
  static constexpr const char* kSceneId = "questionController";

  BWQuestionViewController();
  const char* className() const override { return "BWQuestionViewController"; }
  static void registerScene();

  // Counted from 1; set before the view loads.
  std::uint32_t questionNum() const { return mQuestionNum; }
  void setQuestionNum(std::uint32_t n) { mQuestionNum = n; }

  // The page of an answer in the template of a phone or a tablet, the tip paragraph given.
  static std::string answerPage(const std::string& answer, const std::string& tip, bool pad);

  void loadView() override;
  void viewDidLoad() override;
  void clickBack();
  void clickLike();
  void clickDisklike();

  std::shared_ptr<platform::ui::Label> lblTitle;
  std::shared_ptr<platform::ui::HtmlView> answerView;

 private:
  void layoutScreen();
  std::uint32_t mQuestionNum = 1;
  std::shared_ptr<platform::ui::View> mBanner, mButtonBar;
  std::shared_ptr<platform::ui::Button> mBtnBack, mBtnLike, mBtnDislike;
};
