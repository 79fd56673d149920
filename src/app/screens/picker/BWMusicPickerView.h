// The music list's chooser: the three music tables (all songs, albums, artists) side by side in
// a horizontal scroller under a tab strip. A tap on a song asks the host to play it with every
// song of that table as the play list; a confirmed remove button on a local song asks the host
// to delete it. Without songs a placeholder says so. Loaded from the interface file
// "BWMusicPickerView".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/screens/picker/BWBasePickerView.h"
#include "app/screens/picker/BWPickMusicTableView.h"
#include "app/screens/picker/BWPickerTabView.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/ui/view/ScrollView.h"

class BWMusicPickerView;

class BWMusicPickerViewDelegate {
 public:
  virtual ~BWMusicPickerViewDelegate() = default;
  // Play the song at the index of the list.
  virtual void musicPickerViewSelectedIndexWithMedias(
      BWMusicPickerView& view, uint32_t index, const std::vector<BWMediaItemPtr>& medias) = 0;
  // The user confirmed removing this local song: the host deletes it.
  virtual void musicPickerViewRemovedMedia(BWMusicPickerView& view, const BWMediaItemPtr& song) = 0;
};

class BWMusicPickerView : public platform::ui::View,
                          public BWBasePickerView,
                          public BWPickerTabViewDelegate,
                          public BWPickMusicTableViewDelegate,
                          public platform::ui::ScrollViewDelegate {
 public:
  static constexpr const char* kNibName = "BWMusicPickerView";

  using View::View;
  const char* className() const override { return "BWMusicPickerView"; }

  // The hosting screen (the page protocol's own delegate stays unused here).
  std::weak_ptr<BWMusicPickerViewDelegate> musicDelegate;
  void setDelegate(std::weak_ptr<BWMusicPickerViewDelegate> d) { musicDelegate = std::move(d); }
  // Outlets.
  std::weak_ptr<BWPickerTabView> tabView;
  std::weak_ptr<platform::ui::ScrollView> scrollView;
  const std::vector<std::shared_ptr<BWPickMusicTableView>>& tableViews() const {
    return mTableViews;
  }
  // The placeholder "no_data_music" over the tables, shown once the library has answered with
  // no song (and after the last one is deleted).
  std::weak_ptr<BWNoDataView> noDataView;

  uint32_t currentIndex() const { return mCurrentIndex; }
  void setCurrentIndex(uint32_t index);
  // Every song of the shown table, in group and row order.
  std::vector<BWMediaItemPtr> currentMedias() const;
  void reloadData();
  // Ticks the songs; no count changes, nobody is told.
  void setSelectedMedias(const std::vector<BWMediaItemPtr>& songs);

  void awakeFromNib() override;
  void layoutSubviews() override;

  // BWBasePickerView.
  void loadData() override;
  bool isLoaded() const override { return mLoaded; }
  void freeResouce() override;
  void selectAll() override;
  void deselectAll() override;
  void updateMedia(const BWContentObjectPtr& media) override;
  std::vector<BWContentObjectPtr> getSelectedMedias() override;
  std::vector<BWContentObjectPtr> getSelectedItems() override { return getSelectedMedias(); }
  uint32_t numberOfItems() const override { return mNumberOfItems; }
  uint32_t numberOfSelected() const override { return mNumberOfSelected; }

  void pickerTabViewSelected(uint32_t index) override { setCurrentIndex(index); }
  void pickMusicTableViewSelectChangedMedia(BWPickMusicTableView& table,
                                            const BWMediaItemPtr& song) override;
  void pickMusicTableViewNumberOfItems(BWPickMusicTableView& table, uint32_t count) override;
  void pickMusicTableViewRemovedMedia(BWPickMusicTableView& table,
                                      const BWMediaItemPtr& song) override;
  void scrollViewDidEndDraggingWillDecelerate(platform::ui::ScrollView& scroll,
                                              bool decelerate) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView& scroll) override;

 private:
  void setupUi();
  // Shows the placeholder when the songs' table, loaded, holds none.
  void updateNoData();

  std::vector<std::shared_ptr<BWPickMusicTableView>> mTableViews;
  uint32_t mCurrentIndex = 0;
  bool mLoaded = false;
  uint32_t mNumberOfItems = 0;
  uint32_t mNumberOfSelected = 0;
};

void BWRegisterMusicPickerViewNib();
