// The "my_music" screen: the music chooser (all songs, albums, artists) under a bar with Back,
// the title and a play button that opens the player screen and animates while music plays. A
// tapped song starts a new play list over its table in the player screen; a local song's remove
// button deletes the song (file, thumbnail, media row) and marks it deleted in the history.
//
// In play-list mode (opened from the player screen) a panel below the chooser shows a copy of the
// player's list: a tapped song is appended once, the panel deletes, moves and empties, and Back
// installs the copy as the player's list when its songs or their order differ.
#pragma once

#include <memory>
#include <vector>

#include "app/media/BWAutoPlaying.h"
#include "app/media/BWMusicPlayer.h"
#include "app/screens/music/BWPlayListView.h"
#include "app/screens/picker/BWMusicPickerView.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWViewController.h"
#include "platform/dispatch/Task.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"

class BWMusicListController : public BWViewController,
                              public BWAutoPlaying,
                              public BWMusicPickerViewDelegate,
                              public BWPlayListViewDelegate,
                              public BWMusicPlayerDelegate {
 public:
  static constexpr const char* kSceneId = "musicListController";
  static constexpr const char* kSeguePlayMusic = "play_music";
  static constexpr const char* kPageKey = "BWKeyMusicListIndex";
  static constexpr double kAnimationSeconds = 0.6;

  BWMusicListController() { sceneId = kSceneId; }
  ~BWMusicListController() override;
  const char* className() const override { return "BWMusicListController"; }
  // The scene, its panels' interface files, and the transitions that open it.
  static void registerScene();

  void setAutoPlay(bool on) override { mAutoPlay = on; }
  bool autoPlay() const { return mAutoPlay; }
  void setForPlayList(bool on) { mForPlayList = on; }
  bool forPlayList() const { return mForPlayList; }
  const std::vector<BWMediaItemPtr>& selectedMedias() const { return mSelectedMedias; }
  BWMusicPlayer& musicPlayer() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;

  void clickPlayMusic();
  void clickBack();
  // In play-list mode Escape and the back gesture go back as Back does, installing the edit.
  bool backAction() override;
  void musicAnimate(unsigned frame);

  // BWMusicPickerViewDelegate
  void musicPickerViewSelectedIndexWithMedias(BWMusicPickerView& view, uint32_t index,
                                              const std::vector<BWMediaItemPtr>& medias) override;
  void musicPickerViewRemovedMedia(BWMusicPickerView& view, const BWMediaItemPtr& song) override;
  // BWPlayListViewDelegate
  void playListViewRemovedMedia(BWPlayListView& view, const BWMediaItemPtr& song) override;
  void playListViewEmpty(BWPlayListView& view) override;
  // BWMusicPlayerDelegate
  void musicPlayerWillPlay(BWMusicPlayer& player, const BWMediaItemPtr& item) override;
  void musicPlayerWithMediaWithError(BWMusicPlayer& player, const BWMediaItemPtr& item,
                                     const std::string& error) override;
  void musicPlayerPlayProgress(BWMusicPlayer&, const BWMediaItemPtr&, double) override {}

  std::weak_ptr<BWMusicPickerView> musicPicker;
  std::weak_ptr<BWPlayListView> playListView;
  std::weak_ptr<platform::ui::View> pannel;
  std::weak_ptr<platform::ui::Button> btnPlayMusic;
  std::weak_ptr<platform::ui::Label> lblMyMusic;

 private:
  template <class T>
  std::shared_ptr<T> as() {
    return std::shared_ptr<T>(shared_from_this(), static_cast<T*>(this));
  }
  void layoutScreen();
  // Whether the selection differs from the player's list in its songs or their order.
  bool selectionDiffers() const;

  BWImageBanner mBanner;
  bool mAutoPlay = false;
  bool mForPlayList = false;
  bool mDirectToPlay = false;
  std::vector<BWMediaItemPtr> mSelectedMedias;
  platform::dispatch::DelayedCall mAnimation;
};
