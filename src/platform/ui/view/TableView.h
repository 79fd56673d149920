// A table: sections of rows in one column, with headers and an index of sections down its
// right edge. Only the rows on screen have cells; a cell that scrolls away waits in a reuse
// pool until the data source dequeues it for another row. Selection is single or multiple;
// the delegate may veto or redirect a selection. A leftward swipe on a row the data source
// lets edit asks the delegate for its editing style and shows the delete button.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/ScrollView.h"

namespace platform::ui {

struct IndexPath {
  int section = 0;
  int row = 0;
  int item() const { return row; }
  auto operator<=>(const IndexPath&) const = default;
};

// What a cell shows at its right end: nothing, or the chevron of a row that leads on.
enum class CellAccessory { None, DisclosureIndicator };

class TableViewCell : public View {
 public:
  explicit TableViewCell(std::string reuseIdentifier = {});
  const char* className() const override { return "TableViewCell"; }
  const std::string& reuseIdentifier() const { return mReuseId; }

  View* contentView() const { return mContent.get(); }
  Label* textLabel();
  Label* detailTextLabel();
  ImageView* imageView();
  // The accessory: a view at the right end (vertically centred, its own size), which takes
  // the place of the accessory type's mark when set.
  CellAccessory accessoryType() const { return mAccessoryType; }
  void setAccessoryType(CellAccessory type);
  View* accessoryView() const { return mAccessoryView.get(); }
  void setAccessoryView(std::shared_ptr<View> view);

  bool selected() const { return mSelected; }
  virtual void setSelected(bool selected, bool animated);
  bool highlighted() const { return mHighlighted; }
  virtual void setHighlighted(bool highlighted, bool animated);
  bool showsSelection = true;
  Color selectedBackgroundColor = Color::rgb(217, 217, 217);
  // Clears what the cell showed for its last row, before the data source fills it again.
  virtual void prepareForReuse() {}

  void layoutSubviews() override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override;

 private:
  friend class TableView;
  std::string mReuseId;
  std::shared_ptr<View> mContent;
  std::shared_ptr<Label> mText, mDetail;
  std::shared_ptr<ImageView> mImage;
  std::shared_ptr<Button> mDelete;
  std::shared_ptr<View> mAccessoryView;
  CellAccessory mAccessoryType = CellAccessory::None;
  bool mSelected = false;
  bool mHighlighted = false;
  bool mKnown = false;  // the table has shown it before (reused, not new)
};

enum class EditingStyle { None, Delete, Insert };
enum class ScrollPosition { None, Top, Middle, Bottom };

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView&) { return 1; }
  virtual int tableViewNumberOfRowsInSection(TableView&, int section) = 0;
  virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) = 0;
  virtual std::string tableViewTitleForHeaderInSection(TableView&, int) { return {}; }
  virtual std::vector<std::string> sectionIndexTitlesForTableView(TableView&) { return {}; }
  virtual int tableViewSectionForSectionIndexTitleAtIndex(TableView&, const std::string&, int index) {
    return index;
  }
  virtual bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return false; }
  virtual void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, EditingStyle, IndexPath) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // A negative height stands for the table's own (rowHeight, sectionHeaderHeight).
  virtual double tableViewHeightForRowAtIndexPath(TableView&, IndexPath) { return -1; }
  virtual double tableViewHeightForHeaderInSection(TableView&, int) { return -1; }
  virtual std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, int) { return nullptr; }
  // The row to select instead, or none to refuse the selection.
  virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, IndexPath ip) { return ip; }
  virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
  virtual std::optional<IndexPath> tableViewWillDeselectRowAtIndexPath(TableView&, IndexPath ip) { return ip; }
  virtual void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath) {}
  virtual EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath) {
    return EditingStyle::Delete;
  }
  virtual std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(TableView&, IndexPath) {
    return "Delete";
  }
};

class TableView : public ScrollView {
 public:
  explicit TableView(Rect frame);
  const char* className() const override { return "TableView"; }

  // Held weakly. The delegate is also the scroll view's delegate.
  void setDataSource(std::weak_ptr<TableViewDataSource> ds) { mDataSource = std::move(ds); reloadData(); }
  void setTableDelegate(std::weak_ptr<TableViewDelegate> d);

  double rowHeight = 44;
  double sectionHeaderHeight = 22;
  bool allowsSelection = true;
  bool allowsMultipleSelection = false;

  // A view above the first section that scrolls with the rows: the table's width, its own
  // height (a change of height shows at the next reload). Null removes it.
  void setTableHeaderView(std::shared_ptr<View> header);

  // Asks the data source again for everything; the selection is dropped.
  void reloadData();
  int numberOfSections() const { return int(mSections.size()); }
  int numberOfRowsInSection(int section) const;

  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  // The cell showing the row, or null when the row is off screen.
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath ip) const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;  // table (content) points
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  Rect rectForRowAtIndexPath(IndexPath ip) const;
  Rect rectForHeaderInSection(int section) const;
  void scrollToRowAtIndexPath(IndexPath ip, ScrollPosition position, bool animated);

  // Selection by code: no delegate calls (those are for what a person does).
  void selectRowAtIndexPath(IndexPath ip, bool animated, ScrollPosition position);
  void deselectRowAtIndexPath(IndexPath ip, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;
  // Selection as a tap makes it: the delegate's will and did calls.
  void selectRowByUser(IndexPath ip);

  // Updates: the data source must already hold the change; a count that disagrees with it is
  // a fault of the caller (reportUiFault), after which the table reloads.
  void beginUpdates();
  void endUpdates();
  void insertRowsAtIndexPaths(const std::vector<IndexPath>& ips);
  void deleteRowsAtIndexPaths(const std::vector<IndexPath>& ips);
  void reloadRowsAtIndexPaths(const std::vector<IndexPath>& ips);
  void deleteSections(const std::set<int>& sections);

  // The section index (titles down the right edge): the jump a tap on title i makes.
  const std::vector<std::string>& sectionIndexTitles() const { return mIndexTitles; }
  void jumpToSectionIndex(int index);

  // The row whose delete button shows, if any.
  std::optional<IndexPath> swipedRow() const { return mSwiped; }
  void hideSwipe();

  // Cells made by the data source since the table was made (reuse keeps it low).
  std::size_t cellsMade() const { return mCellsMade; }
  // Full reloads since the table was made: a driver outside the process tells from it whether
  // a change it caused asked the data source for everything again.
  std::size_t reloads() const { return mReloads; }

  void layoutSubviews() override;
  bool acceptsPan(Point start, Point translation) override;
  void panChanged(Point translation) override;
  void panEnded(Point translation, Point velocity) override;
  void touchesBegan(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;

  // The keyboard: the table is one stop of the focus; the arrows, Page Up and Page Down, Home
  // and End move the focused row (scrolling it into view), Space and Return act on it as a
  // tap does. The ring is drawn around that row.
  bool canBecomeFocused() const override;
  void focusChanged(bool focused, bool byKeyboard) override;
  bool keyDown(Key key, unsigned modifiers) override;
  Rect focusRingRect() const override;
  std::optional<IndexPath> focusedRow() const { return mFocusRow; }

 protected:
  bool indicatorGrabbable() const override { return mIndexTitles.empty(); }

 private:
  std::vector<IndexPath> allRows() const;
  struct Section {
    double top = 0;
    double headerHeight = 0;
    std::string title;
    std::vector<double> rowTops;  // one more than rows: the end of the last row
  };
  struct Update {
    std::map<int, int> inserted, deleted;  // per section (of the old numbering for deletes)
    std::set<int> sectionsDeleted;
    // Per section, the first row an insert or delete touches: the rows before it keep their
    // place, their cells and their heights.
    std::map<int, int> firstChanged;
    // Per section, the rows deleted (old numbering) and inserted (new numbering): a row after
    // them keeps its cell at its new place.
    std::map<int, std::vector<int>> deletedRows, insertedRows;
  };
  void computeLayout();
  // Lays out again only from each section's first changed row on (the sections themselves
  // unchanged); false when the layout must be computed afresh.
  bool updateLayout(const std::map<int, int>& firstChanged);
  void enqueue(const std::shared_ptr<TableViewCell>& cell);
  void placeIndexBar();
  void applyUpdate();
  void setSelectedFlag(IndexPath ip, bool on);
  std::optional<IndexPath> rowAtWindowPoint(Point window) const;
  void showSwipe(IndexPath ip);

  std::weak_ptr<TableViewDataSource> mDataSource;
  std::weak_ptr<TableViewDelegate> mTableDelegate;
  std::vector<Section> mSections;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> mVisible;
  std::map<int, std::shared_ptr<View>> mHeaders;
  std::shared_ptr<View> mTableHeader;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> mPool;
  std::set<IndexPath> mSelected;
  std::vector<std::string> mIndexTitles;
  std::shared_ptr<View> mIndexBar;
  std::optional<IndexPath> mPressed;
  std::optional<IndexPath> mFocusRow;
  std::optional<IndexPath> mSwiped;
  std::optional<IndexPath> mSwiping;
  int mUpdateDepth = 0;
  Update mUpdate;
  std::vector<int> mCountsBefore;
  std::size_t mCellsMade = 0;
  std::size_t mReloads = 0;
  bool mInDataSource = false;
};

}  // namespace platform::ui
