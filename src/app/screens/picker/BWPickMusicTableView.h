// One tab of the music pages: the music loader's groups of one kind (0 index letters, 1
// albums, 2 artists) as sections, one row per song. In the media picker it ticks songs
// (multiple selection, a select-all button on album and artist headers, press and hold for
// the preview panel); in the music list it chooses one song to play and removes local songs.
// Album and artist tables show only their headers until one is tapped, which opens or closes
// them all. The table reloads itself on every "MUSIC_LOADER_RELOAD".
//
// A song's tick is its selectedForUi flag, shared by every table that shows the song: rows of
// ticked songs are selected again after every reload, and a group's ticked count is counted
// from its children, so a tap never counts a ticked song twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWGroup.h"
#include "app/content/BWMediaItem.h"
#include "app/screens/picker/BWPickMediaSectionView.h"
#include "app/screens/picker/BWPickMusicCell.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/TableView.h"

class BWPickMusicTableView;

class BWPickMusicTableViewDelegate {
 public:
  virtual ~BWPickMusicTableViewDelegate() = default;
  // The song's tick changed through this table (or its preview panel).
  virtual void pickMusicTableViewSelectChangedMedia(BWPickMusicTableView& table,
                                                    const BWMediaItemPtr& song) = 0;
  // The table reloaded and holds this many songs.
  virtual void pickMusicTableViewNumberOfItems(BWPickMusicTableView& table, uint32_t count) = 0;
  // The user confirmed removing the song; the table has dropped its row.
  virtual void pickMusicTableViewRemovedMedia(BWPickMusicTableView& table,
                                              const BWMediaItemPtr& song) = 0;
};

class BWPickMusicTableView : public platform::ui::TableView,
                             public platform::ui::TableViewDataSource,
                             public platform::ui::TableViewDelegate,
                             public BWPickMusicCellDelegate,
                             public BWPickMediaSectionViewDelegate {
 public:
  static constexpr double kRowHeight = 57;
  static constexpr double kFooterHeight = 60;
  static constexpr double kPreviewDuration = 0.3;

  explicit BWPickMusicTableView(platform::ui::Rect frame) : TableView(frame) {}
  // A table with its set-up done (the interface files and the music list make them so).
  static std::shared_ptr<BWPickMusicTableView> create(platform::ui::Rect frame);
  const char* className() const override { return "BWPickMusicTableView"; }

  const std::vector<BWGroupPtr>& groups() const { return mGroups; }
  uint32_t mediaGroupType() const { return mMediaGroupType; }
  void setMediaGroupType(uint32_t type);
  bool extended() const { return mExtended; }
  bool singleSelection() const { return mSingleSelection; }
  void setSingleSelection(bool single);
  bool hideSelectAll() const { return mHideSelectAll; }
  void setHideSelectAll(bool hide) { mHideSelectAll = hide; }
  std::weak_ptr<BWPickMusicTableViewDelegate> mediaDelegate;
  uint32_t numberOfItems() const { return mNumberOfItems; }

  void setupUi();
  void loadData();
  void musicFileReloaded();
  void freeResouce();
  // Ticks (or unticks) every song of the expanded table; the songs whose tick changed, or
  // none when the table is collapsed. The delegate is not told: the caller counts the list.
  std::optional<std::vector<BWMediaItemPtr>> allSelected(bool selected);
  // The rows of expanded groups showing a song of the same content id follow its tick; true
  // when there is such a row.
  bool updateMedia(const BWMediaItemPtr& song);
  // Removes the first song of the same content id (and its group when that empties); false
  // when no group holds it.
  bool removeMedia(const BWMediaItemPtr& song);
  // The preview panel's tick: every row of an expanded group with a song of the same content
  // id follows, and the delegate hears once per changed row.
  void setSelectedFromPreview(const BWMediaItemPtr& song, bool selected);
  // Every song of every group, in group and row order.
  std::vector<BWMediaItemPtr> allSongs() const;
  // The song at an index path, or null.
  BWMediaItemPtr songAt(platform::ui::IndexPath ip) const;

  // Data source and delegate.
  int numberOfSectionsInTableView(platform::ui::TableView&) override;
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath ip) override;
  std::vector<std::string> sectionIndexTitlesForTableView(platform::ui::TableView&) override {
    return mIndexTitles;
  }
  double tableViewHeightForHeaderInSection(platform::ui::TableView&, int) override {
    return BWPickMediaSectionView::kHeight;
  }
  std::shared_ptr<platform::ui::View> tableViewViewForHeaderInSection(platform::ui::TableView&,
                                                                      int section) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::TableView&,
                                        platform::ui::IndexPath ip) override;
  void tableViewDidDeselectRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath ip) override;
  // Rows and headers.
  void pickMusicCellButtonClicked(BWPickMusicCell& cell) override;
  void pickMusicCellLongPressed(BWPickMusicCell& cell) override;
  void pickerSectionClicked(BWPickMediaSectionView& header) override;
  void pickerSectionSelectAll(BWPickMediaSectionView& header) override;

 private:
  // The tap of step "tap selection": the row's song takes the tick.
  void tapChanged(platform::ui::IndexPath ip, bool selected);
  // The group's count made from its children's ticks.
  static void syncCount(BWGroup& group);
  // Selects the rows of ticked songs in expanded groups (a reload dropped the selection).
  void selectTickedRows();
  void removeRow(std::size_t section, std::size_t row);
  std::shared_ptr<BWPickMusicTableView> self();

  std::vector<BWGroupPtr> mGroups;
  uint32_t mMediaGroupType = 0;
  bool mExtended = true;
  bool mSingleSelection = false;
  bool mHideSelectAll = false;
  uint32_t mNumberOfItems = 0;
  std::vector<std::string> mIndexTitles;
  platform::notify::Registration mReloadObserver;
  std::shared_ptr<platform::ui::Toast> mBusy;
};
