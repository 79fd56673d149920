// The table of a play list, always in editing mode: each row shows the song's artwork (or the
// music icon) and title, a delete control at its start and a move handle at its end. A click on
// the delete control removes the row; a drag on the handle moves the row to where it is let go.
// The table edits the list it is given in place and tells its owner after each change. By
// keyboard the table is a stop of the focus: the arrows move the focused row, Delete removes it
// and Alt with an arrow moves its song up or down, the focus going with it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/content/BWMediaItem.h"
#include "platform/ui/view/TableView.h"

class BWPlayListTable : public platform::ui::TableView,
                        public platform::ui::TableViewDataSource,
                        public platform::ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 52;
  static constexpr double kControlWidth = 44;

  // A table with its data source and delegate set (itself).
  static std::shared_ptr<BWPlayListTable> create(platform::ui::Rect frame,
                                                 std::string reuseIdentifier);
  explicit BWPlayListTable(platform::ui::Rect frame) : TableView(frame) {}
  const char* className() const override { return "BWPlayListTable"; }

  // The list shown and edited; the owner keeps it alive while the table shows it.
  void setMusics(std::vector<BWMediaItemPtr>* musics);
  std::vector<BWMediaItemPtr>* musics() const { return mMusics; }

  // Before a delete removes the row (the song is still in the list) and after it.
  std::function<void(const BWMediaItemPtr&)> willDelete, didDelete;
  std::function<void(std::size_t from, std::size_t to)> didMove;

  // The edits a person makes, also callable directly.
  void deleteRow(std::size_t row);
  void moveRow(std::size_t from, std::size_t to);

  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath ip) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::TableView&, platform::ui::IndexPath) override {
    return true;
  }
  void tableViewCommitEditingStyleForRowAtIndexPath(platform::ui::TableView&,
                                                    platform::ui::EditingStyle style,
                                                    platform::ui::IndexPath ip) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override {
    return kRowHeight;
  }
  // Rows take no selection, yet the keyboard reaches them.
  bool canBecomeFocused() const override;
  bool keyDown(platform::ui::Key key, unsigned modifiers) override;

 private:
  std::vector<BWMediaItemPtr>* mMusics = nullptr;
  std::string mReuseId;
};
