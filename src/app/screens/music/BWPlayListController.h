// The play-list editor: the player's list as a table always in editing mode. Deletes and moves
// edit a copy made when the view loads; closing installs an edited copy as the player's list,
// keeping the song that plays current (by content id) and playing on when it played.
#pragma once

#include <memory>
#include <vector>

#include "app/screens/music/BWPlayListTable.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWViewController.h"

class BWMusicPlayer;

class BWPlayListController : public BWViewController {
 public:
  static constexpr const char* kSceneId = "BWPlayListController";

  BWPlayListController() { sceneId = kSceneId; }
  const char* className() const override { return "BWPlayListController"; }
  static void registerScene();

  void loadView() override;
  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;

  void loadData();
  void clickClose();
  // Escape and the back gesture close as the close button does: an edit is never dropped.
  bool backAction() override {
    clickClose();
    return true;
  }
  const std::vector<BWMediaItemPtr>& musics() const { return mMusics; }
  bool edited() const { return mEdited; }
  std::weak_ptr<BWPlayListTable> tableView;

 private:
  void layoutScreen();
  BWImageBanner mBanner;
  std::vector<BWMediaItemPtr> mMusics;
  bool mEdited = false;
};

// Installs a list of songs as the player's play list, keeping the current song (by content id;
// the first when it is gone) and restarting it when the player was playing.
void BWInstallPlayList(BWMusicPlayer& player, const std::vector<BWMediaItemPtr>& musics);
