// The preview of a song while picking music: the player panel on a card over the whole window,
// with the title and artist of the song the player holds and a toggle that ticks or unticks that
// song in the picker's music table. The song shown follows the player (next, previous, the end
// of a song), and the toggle follows the song's tick wherever it changes.
//
// The picker loads it from the interface file "MusicPlayerView" ("MusicPlayerView_ipad" on a
// tablet), links its table, gives it the window's bounds, calls `initlize`, sets autoPlay and
// the list, adds it to the window and fades it in; being added to a window starts the player,
// and `closeMe` fades it out, stops the player and removes it. Main thread only.
#pragma once

#include <memory>

#include "app/screens/music/BWMusicPlayerView.h"
#include "app/screens/picker/BWMusicPreviewPanel.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"

class BWMusicPreviewView : public BWMusicPlayerView, public BWMusicPreviewPanel {
 public:
  static constexpr const char* kNibName = "MusicPlayerView";
  static constexpr double kCloseDuration = 0.3;
  static constexpr const char* kToggleOn = "preview_radio_selected";
  static constexpr const char* kToggleOff = "preview_radio_normal";

  BWMusicPreviewView();
  ~BWMusicPreviewView() override;
  const char* className() const override { return "BWMusicPreviewView"; }

  // BWMusicPreviewPanel
  void setMusicTableView(std::weak_ptr<BWPickMusicTableView> table) override {
    mMusicTableView = std::move(table);
  }
  void initlize() override { BWMusicPlayerView::initlize(); }
  void setAutoPlay(bool on) override { BWMusicPlayerView::setAutoPlay(on); }
  void setMusicPlayList(const BWMusicPlayListPtr& list) override {
    BWMusicPlayerView::setMusicPlayList(list);
  }
  std::shared_ptr<platform::ui::View> playerView() const override { return mPlayerView.lock(); }
  void setPlayerView(const std::shared_ptr<platform::ui::View>& view) { mPlayerView = view; }

  const BWMediaItemPtr& currentMedia() const { return mCurrentMedia; }
  void changeMedia(const BWMediaItemPtr& item);
  void updateButton();
  void selectChange();
  void closeMe();

  void didMoveToWindow() override;
  void layoutSubviews() override;
  platform::ui::View& controlsHost() override;

  // Outlets.
  std::weak_ptr<platform::ui::Button> selected, btnClosePreview;
  std::weak_ptr<platform::ui::Label> name;

 private:
  std::weak_ptr<platform::ui::View> mPlayerView;
  std::weak_ptr<BWPickMusicTableView> mMusicTableView;
  BWMediaItemPtr mCurrentMedia;
  std::shared_ptr<void> mCurrentMusicObservation, mSelectionObservation;
  bool mAppeared = false;
  platform::ui::Size mLaidOutSize{};
};

// Registers the preview's interface files (phone and tablet).
void BWRegisterMusicPreviewViewNib();
