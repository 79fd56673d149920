// The music page of the media picker: three music tables over the same songs (all songs,
// albums, artists) lying on one another under a tab strip. A tick in any table shows in the
// other two and counts once; select-all counts the largest list (up to three tables change the
// same song). What the page hands over are the ticked songs of the all-songs table; library
// songs get their exported file afterwards (exportSongs, in the background). Loaded from the
// interface file "BWPickerMusicView".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/screens/picker/BWBasePickerView.h"
#include "app/screens/picker/BWPickMusicTableView.h"
#include "app/screens/picker/BWPickerTabView.h"

class BWPickerMusicView : public platform::ui::View,
                          public BWBasePickerView,
                          public BWPickerTabViewDelegate,
                          public BWPickMusicTableViewDelegate {
 public:
  static constexpr const char* kNibName = "BWPickerMusicView";

  using View::View;
  const char* className() const override { return "BWPickerMusicView"; }

  uint32_t currentIndex() const { return mCurrentIndex; }
  void setCurrentIndex(uint32_t index);
  // Outlets: the tab strip and the tables in the order all, album, artist.
  std::weak_ptr<BWPickerTabView> tabView;
  std::vector<std::shared_ptr<BWPickMusicTableView>> tableViews;
  void doUpdateMedia(const BWMediaItemPtr& song);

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
  std::vector<BWContentObjectPtr> getSelectedItems() override;
  uint32_t numberOfItems() const override { return mNumberOfItems; }
  uint32_t numberOfSelected() const override { return mNumberOfSelected; }

  // BWPickerTabViewDelegate, BWPickMusicTableViewDelegate.
  void pickerTabViewSelected(uint32_t index) override;
  void pickMusicTableViewSelectChangedMedia(BWPickMusicTableView& table,
                                            const BWMediaItemPtr& song) override;
  void pickMusicTableViewNumberOfItems(BWPickMusicTableView& table, uint32_t count) override;
  void pickMusicTableViewRemovedMedia(BWPickMusicTableView&, const BWMediaItemPtr&) override {}

  // --- Sending library songs ---
  // Exports one song: its stored path, or none when it failed or stop answered true.
  using SongExporter = std::function<std::optional<std::string>(const BWMediaItem& song,
                                                                const std::function<bool()>& stop)>;
  // The exporter of the music exporter by default; tests put their own (null restores it).
  static void setSongExporter(SongExporter exporter);
  // For every library song of the list (in the background): the file it is sent from - the
  // one exported earlier for the same content id while it still exists, else a new export,
  // which counts as failed (none) when it has not ended within boundSeconds on the
  // dispatcher's clock. Reads the songs; changes nothing.
  using Exports = std::vector<std::pair<BWMediaItemPtr, std::optional<std::string>>>;
  static Exports exportSongs(const std::vector<BWContentObjectPtr>& items, double boundSeconds);
  // On the main loop: each exported song takes its file as its path; a song without one is
  // left out. The other objects stay as they are, in order.
  static std::vector<BWContentObjectPtr> applyExports(std::vector<BWContentObjectPtr> items,
                                                      const Exports& exports);

 private:
  void report(int32_t change);

  uint32_t mCurrentIndex = 0;
  bool mLoaded = false;
  uint32_t mNumberOfItems = 0;
  uint32_t mNumberOfSelected = 0;
};

// The ticked songs of a table, in group and row order.
std::vector<BWContentObjectPtr> BWTickedSongs(const BWPickMusicTableView& table);
// The tab titles of the music pages: "music_all", "music_album", "music_artist".
std::vector<std::string> BWMusicTabTitles();

void BWRegisterPickerMusicViewNib();
