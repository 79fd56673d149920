// The thin strip over the status bar while many received photos and videos still wait to be
// saved into the photo library: the number waiting, and a small picture sliding across the
// strip again and again. It decides itself when it shows in, and leaves, the application
// delegate's overlay window: it appears when more than kShowAbove wait and stays until none
// does, so a count that wavers around the threshold does not make it blink.
#pragma once

#include <memory>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/View.h"

class BWMediaSaveHintView : public platform::ui::View {
 public:
  // Posted by the save service on the main thread; the object is the number waiting (int).
  static constexpr const char* kCountChange = "BWMediaSaveServiceCountChange";
  static constexpr long kShowAbove = 10;
  static constexpr double kSlideSpeed = 300;  // points per second
  static constexpr double kFadeIn = 0.3;

  // As the interface file makes it: observes the count, starts sliding a second later.
  BWMediaSaveHintView();
  ~BWMediaSaveHintView() override;
  const char* className() const override { return "BWMediaSaveHintView"; }

  // Registers the interface file "BWMediaSaveHintView" (layout and picture).
  static void registerInterfaceFile();

  void countChange(const platform::notify::Notification& n);
  void countChange(long n);
  void startAnimation();

  platform::ui::Label* hint() const { return mHint.get(); }
  platform::ui::ImageView* progress() const { return mProgress.get(); }
  bool isShown() const { return mShow; }
  bool isAnimating() const { return mAnimation; }

  void didMoveToWindow() override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::Label> mHint;
  std::shared_ptr<platform::ui::ImageView> mProgress;
  bool mShow = false;
  bool mAnimation = false;
  platform::notify::Registration mObserver;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
