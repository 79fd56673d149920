// A panel over a list of songs that belongs to its user: a tip, an "empty" button and the list
// in editing mode (delete and move). It edits the user's list in place; a delete clears the
// song's tick and, once the row is gone, reports the song; emptying reports once; a move is not
// reported. Loaded from the interface file "BWPlayListView". Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/screens/music/BWPlayListTable.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"

class BWPlayListView;

class BWPlayListViewDelegate {
 public:
  virtual ~BWPlayListViewDelegate() = default;
  virtual void playListViewRemovedMedia(BWPlayListView& view, const BWMediaItemPtr& song) = 0;
  virtual void playListViewEmpty(BWPlayListView& view) = 0;
};

class BWPlayListView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "BWPlayListView";
  static constexpr double kHeaderHeight = 44;

  BWPlayListView();
  const char* className() const override { return "BWPlayListView"; }

  std::weak_ptr<BWPlayListViewDelegate> delegate;
  // The user's list, not owned: the user keeps it alive while the panel shows it.
  void setMusics(std::vector<BWMediaItemPtr>* musics);
  std::vector<BWMediaItemPtr>* musics() const { return mMusics; }

  void setupUi();
  void clickEmpty();
  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::Button> btnEmpty;
  std::weak_ptr<platform::ui::Label> lblInfo;
  std::weak_ptr<BWPlayListTable> tableView;

 private:
  std::vector<BWMediaItemPtr>* mMusics = nullptr;
};

void BWRegisterPlayListViewNib();
