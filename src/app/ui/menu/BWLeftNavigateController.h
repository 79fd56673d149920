// The left menu: one entry per secondary page, and red dots on the pages the user has not
// opened yet (vote, connect-to-computer, and the forum inside the about page on Chinese
// systems) and on the feedback page while a reply is unread.
//
// An entry shows only while its page's scene is registered, so a page that is not built never
// opens empty. The station entry (tag 100) sits at the top; unless the language is "zh-Hans"
// and the cloud switch is on when the menu loads, it is hidden and everything under it moves up
// by its 64 points. The cloud switch arrives some time after launch, so the entry is weighed again
// each time the menu appears.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/base/BWViewController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/view/ImageView.h"

class BWVersionHintView;

// Visited flags and notifications of the menu's pages.
constexpr const char* kBWNotificationAccessVotePage = "notification.access.vote.page";
constexpr const char* kBWNotificationAccessConnectPC = "notification.access.connectpc";
constexpr const char* kBWNotificationAccessBBS = "notification.access.bbs";

// Whether the forum is offered: the preferred language is Simplified or Traditional Chinese.
// (The about page asks the same when it shows the forum's entry.)
bool BWNeedShowBBS();

class BWLeftNavigateController : public BWViewController {
 public:
  static constexpr int kStationTag = 100;
  static constexpr double kStationHeight = 64;
  static constexpr double kEntryHeight = 48;

  // One entry of the menu: its text, the transition it performs, the scene it opens.
  struct Entry {
    int tag;
    const char* titleKey;
    const char* segue;
    const char* scene;
  };
  static const std::vector<Entry>& entries();
  // Registers each entry's transition from the menu (presented over the menu) to its scene.
  static void registerTransitions();

  const char* className() const override { return "BWLeftNavigateController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  void onNewFeedback(const platform::notify::Notification& notification);

  std::weak_ptr<platform::ui::ImageView> imgNewFeedback, imgAccessVotePage, imgAccessBBS,
      imgConnectPc;
  std::weak_ptr<BWVersionHintView> versionHint;

 private:
  // Shows or hides the station entry as the language and the cloud switch say now.
  void placeStationEntry();

  platform::notify::Registration mFeedbackObserver;
  std::weak_ptr<platform::ui::View> mStatusStrip;
  bool mStationShown = true;  // as loadView lays the entries out
};
