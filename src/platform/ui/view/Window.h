// A window: the root of a view tree, at a level (normal windows under alerts under the status
// level). One window is the key window, the one that receives keys and shows toasts by default.
#pragma once

#include <memory>

#include "platform/ui/view/View.h"

namespace platform::ui {

class ViewController;

constexpr double kWindowLevelNormal = 0;
constexpr double kWindowLevelAlert = 2000;
constexpr double kWindowLevelStatusBar = 1000;

class Window : public View {
 public:
  // A window made at the application's screen bounds resizes with the screen (flexible width
  // and height); any other follows its autoresizing mask when the screen changes size.
  explicit Window(Rect frame);
  ~Window() override;
  const char* className() const override { return "Window"; }
  Window* window() const override { return const_cast<Window*>(this); }

  double windowLevel() const { return mLevel; }
  void setWindowLevel(double level);
  // Shows the window and makes it the key window.
  void makeKeyAndVisible();

  // The controller whose view fills the window.
  std::shared_ptr<ViewController> rootViewController() const { return mRoot; }
  void setRootViewController(std::shared_ptr<ViewController> controller);

  void layoutSubviews() override;

 private:
  double mLevel = kWindowLevelNormal;
  std::shared_ptr<ViewController> mRoot;
};

}  // namespace platform::ui
