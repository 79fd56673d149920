// The media picker: the sender chooses what to send on five pages side by side (files,
// photos, music, videos, contacts; the file page first when the Documents folder offers
// files, else last), under a type tab bar with a select-all checkbox for every page but the
// file page. It keeps the running total of selected entries from the pages' reported changes,
// enables Next while it is above zero, lists the selection in a panel from which entries can
// be removed, and on Next hands the selection to the scan screen ("send_items") or, when the
// user came back from a running send to add more, to the send screen ("continue_send").
// Back stops sharing.
//
// The selection is read on the main loop, where the pages' models live; only the export of
// library songs runs in the background, each bounded in time (a setting), so Next never hangs.
// When nothing is left to send (every export failed) the screen stays, with a short message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/content/BWContentObject.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/screens/picker/BWBasePickerView.h"
#include "app/screens/picker/BWSelectedView.h"
#include "app/screens/picker/BWTypeTabBar.h"
#include "app/screens/transfer/BWPickerContinuation.h"
#include "app/ui/base/BWViewController.h"
#include "app/ui/views/BWTipsLabel.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/ScrollView.h"

class BWMediaPickerController : public BWViewController,
                                public BWTypeTabBarDelegate,
                                public platform::ui::ScrollViewDelegate,
                                public BWBasePickerViewDelegate,
                                public BWSelectedViewDelegate,
                                public BWPickerContinuation {
 public:
  static constexpr const char* kSceneId = "mediaPickerController";
  static constexpr double kTypeTabBarHeight = 41;
  static constexpr double kPanelFade = 0.25;
  static constexpr double kDimmingAlpha = 0.6;

  BWMediaPickerController();
  const char* className() const override { return "BWMediaPickerController"; }

  // Whether the Documents folder offers files (an entry whose name does not begin with ".").
  static bool documentsOfferFiles();

  uint32_t selectedIndex() const { return mSelectedIndex; }
  void setSelectedIndex(uint32_t index) { setSelectedIndexAnimated(index, false); }
  void setSelectedIndexAnimated(uint32_t index, bool animated);
  int32_t selectedNumber() const { return mSelectedNumber; }
  // Set by the send screen before it comes back here to add more for the same receiver.
  bool needClearSelected = false;
  std::weak_ptr<BWUserInfo> continueUser;
  void setNeedClearSelected(bool clear) override { needClearSelected = clear; }
  void setContinueUser(const BWUserInfoPtr& user) override { continueUser = user; }

  // Outlets.
  std::shared_ptr<platform::ui::View> banner() const { return mBanner; }
  std::shared_ptr<platform::ui::ScrollView> scrollView() const { return mScrollView; }
  std::shared_ptr<BWTipsLabel> lblSelectedNumber() const { return mLblSelectedNumber; }
  std::shared_ptr<platform::ui::Button> btnNext() const { return mBtnNext; }
  std::shared_ptr<BWSelectedView> selectedView() const { return mSelectedView.lock(); }
  std::shared_ptr<BWTypeTabBar> typeTabBar() const { return mTypeTabBar.lock(); }
  const std::vector<std::shared_ptr<platform::ui::View>>& pickerViews() const {
    return mPickerViews;
  }
  BWBasePickerView* page(std::size_t index) const;

  // Scene actions.
  void clickBack();
  void clickNext();
  void clickSelected();
  void clearUi();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  void fullScreenControlClicked(platform::ui::Control& sender) override;
  // Escape: the panel closes when it is open, else the screen goes back as Back does.
  bool backAction() override;

  // BWTypeTabBarDelegate.
  void typeTabBarSelectedChanged(BWTypeTabBar& bar, uint32_t index) override;
  void typeTabBarSelectAll(BWTypeTabBar& bar, uint32_t index) override;
  void typeTabBarDeselectAll(BWTypeTabBar& bar, uint32_t index) override;
  // Scroll view.
  void scrollViewDidEndDraggingWillDecelerate(platform::ui::ScrollView& scroll,
                                              bool decelerate) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView& scroll) override;
  // BWBasePickerViewDelegate.
  void pickerViewSelectedNumber(BWBasePickerView& page, int32_t change) override;
  // BWSelectedViewDelegate.
  void selectedViewRemovedMedia(BWSelectedView& view, const BWContentObjectPtr& media) override;
  void selectedViewEmpty(BWSelectedView& view) override;

  // What Back does besides leaving: sharing stops (the sharing service by default; tests
  // record). Runs on the background pool.
  static void setStopSharing(std::function<void()> stop);
  // Registers the scene, its interface files and its transitions from the main screen
  // ("pick_media").
  static void registerScene();

 private:
  // The steps of viewDidLoad: the banner with its back button and title; the scroll view, the
  // bottom bar and the selected panel's placeholder; the type tabs; the pages from their
  // interface files, in the tabs' order; the selected panel in its placeholder's place.
  void addBanner();
  void addBars();
  std::shared_ptr<BWTypeTabBar> addTypeTabBar(std::vector<std::string> titles);
  void addPages(const std::vector<std::string>& nibs);
  void addSelectedPanel();
  // The shared loaders keep their objects between visits: their selections are cleared.
  static void unselectSources();
  void layoutScreen();
  void placePages();
  // Next, once the songs were exported: the transition, or the message that nothing is left.
  void finishNext(std::vector<BWContentObjectPtr> items);

  uint32_t mSelectedIndex = 0;
  int32_t mSelectedNumber = 0;
  std::shared_ptr<platform::ui::View> mBanner;
  std::shared_ptr<platform::ui::Label> mLblTitle;
  std::shared_ptr<platform::ui::Button> mBtnBack;
  std::shared_ptr<platform::ui::ScrollView> mScrollView;
  std::shared_ptr<platform::ui::View> mBottomBar;
  std::shared_ptr<platform::ui::Button> mBtnSelected;
  std::shared_ptr<BWTipsLabel> mLblSelectedNumber;
  std::shared_ptr<platform::ui::Button> mBtnNext;
  std::shared_ptr<platform::ui::View> mViewForSelected;
  std::weak_ptr<BWSelectedView> mSelectedView;
  std::weak_ptr<BWTypeTabBar> mTypeTabBar;
  std::vector<std::shared_ptr<platform::ui::View>> mPickerViews;
  std::shared_ptr<platform::ui::Toast> mBusy;
  // What Next hands on while its transition is prepared.
  std::vector<BWContentObjectPtr> mNextItems;
  double mPlacedWidth = -1;
};
