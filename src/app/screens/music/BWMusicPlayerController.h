// The full-screen music player: the player panel under a bar with Back, the play list's button
// (the editor of what plays) and its add button (the music list gathering songs into it), and
// the title and artist of the song the player holds, which follow every change of
// that song (a new list, next, previous, the desktop's media keys).
//
// The opening screen sets the list and autoPlay before its transition; without a list the
// panel shows what the player already has and leaves it playing or not as it was.
#pragma once

#include <functional>
#include <memory>

#include "app/media/BWAutoPlaying.h"
#include "app/media/BWMusicPlayListTaking.h"
#include "app/screens/music/BWMusicPlayerView.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWViewController.h"
#include "platform/ui/text/Label.h"

class BWMusicPlayerController : public BWViewController,
                                public BWMusicPlayListTaking,
                                public BWAutoPlaying {
 public:
  static constexpr const char* kSceneId = "BWMusicPlayerController";
  // The music list in play-list mode: songs gathered into what plays.
  static constexpr const char* kSegueEditPlayList = "edit_playlist";
  // The play-list editor over what plays: its order and its songs.
  static constexpr const char* kSeguePlayList = "show_play_list";

  BWMusicPlayerController();
  ~BWMusicPlayerController() override;
  const char* className() const override { return "BWMusicPlayerController"; }
  // The scene, the panel's interface files, and the transitions that open it.
  static void registerScene();

  void setMusicPlayList(const BWMusicPlayListPtr& list) override { mMusicPlayList = list; }
  const BWMusicPlayListPtr& musicPlayList() const { return mMusicPlayList; }
  void setAutoPlay(bool on) override { mAutoPlay = on; }
  bool autoPlay() const { return mAutoPlay; }
  // Runs after every disappearance (also when a screen only covers this one).
  void setCloseCallBack(std::function<void()> callback) { mCloseCallBack = std::move(callback); }
  BWMusicPlayer& musicPlayer() const { return BWMusicPlayerView::musicPlayer(); }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;

  // Shows the song's name and artist; no song leaves the labels as they are.
  void updateMusicInfo(const BWMediaItemPtr& item);
  void clickBack();
  void clickEditPlayList();
  void clickPlayList();

  std::weak_ptr<platform::ui::Label> lblMusicTitle, lblArtist;
  std::weak_ptr<BWMusicPlayerView> musicPlayerView;

 private:
  void layoutScreen();

  BWImageBanner mBanner;
  BWMusicPlayListPtr mMusicPlayList;
  bool mAutoPlay = false;
  std::function<void()> mCloseCallBack;
  std::shared_ptr<void> mCurrentMusicObservation;
};
