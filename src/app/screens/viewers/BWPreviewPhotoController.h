// A second photo screen of the scene table that nothing opens: a top bar with Back and a title
// over an empty pager. Back closes it; its select button does nothing.
#pragma once

#include <memory>

#include "app/ui/base/BWViewController.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ScrollView.h"

class BWPreviewPhotoController : public BWViewController {
 public:
  static constexpr const char* kSceneId = "BWPreviewPhotoController";

  BWPreviewPhotoController();
  const char* className() const override { return "BWPreviewPhotoController"; }
  static void registerScene();

  void loadView() override;
  void clickBack();
  void clickSelected();

  std::weak_ptr<platform::ui::ScrollView> scrollView;
  std::weak_ptr<platform::ui::View> banner;
  std::weak_ptr<platform::ui::Label> lblTitle;

 private:
  void layoutScreen();
};
