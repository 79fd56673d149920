// A grid: items of one size in lines that fill the width (flow layout), sections with header
// views of a kind the caller names, cells and headers registered under reuse identifiers and
// dequeued by index path. Only items on screen have cells. Selection is single or multiple; a
// should-select answer of NO leaves the item unselected.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/view/ScrollView.h"
#include "platform/ui/view/TableView.h"

namespace platform::ui {

inline constexpr const char* kCollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";

// Where the items of a line go. Justify spreads a full line from edge to edge (the room left
// goes between the items; a short last line keeps the full lines' spacing from the left);
// Left, Center and Right keep the minimum spacing and put the line at that side or between.
enum class RowAlignment { Justify, Left, Center, Right };

struct FlowLayout {
  Size itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  Size headerReferenceSize;
  EdgeInsets sectionInset;
  // Every line but a section's last one, and that last one.
  RowAlignment commonRowAlignment = RowAlignment::Justify;
  RowAlignment lastRowAlignment = RowAlignment::Justify;
};

class CollectionReusableView : public View {
 public:
  const char* className() const override { return "CollectionReusableView"; }
  const std::string& reuseIdentifier() const { return mReuseId; }
  virtual void prepareForReuse() {}

 private:
  friend class CollectionView;
  std::string mReuseId;
  std::string mKind;
};

class CollectionViewCell : public CollectionReusableView {
 public:
  CollectionViewCell();
  const char* className() const override { return "CollectionViewCell"; }
  View* contentView() const { return mContent.get(); }
  bool selected() const { return mSelected; }
  virtual void setSelected(bool selected) { mSelected = selected; setNeedsDisplay(); }
  void layoutSubviews() override;

 private:
  friend class CollectionView;
  std::shared_ptr<View> mContent;
  bool mSelected = false;
  bool mKnown = false;
};

class CollectionView;

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSectionsInCollectionView(CollectionView&) { return 1; }
  virtual int collectionViewNumberOfItemsInSection(CollectionView&, int section) = 0;
  virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath) = 0;
  virtual std::shared_ptr<CollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
      CollectionView&, const std::string& kind, IndexPath) {
    (void)kind;
    return nullptr;
  }
};

class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  virtual bool collectionViewShouldSelectItemAtIndexPath(CollectionView&, IndexPath) { return true; }
  virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath) {}
  virtual bool collectionViewShouldDeselectItemAtIndexPath(CollectionView&, IndexPath) { return true; }
  virtual void collectionViewDidDeselectItemAtIndexPath(CollectionView&, IndexPath) {}
};

class CollectionView : public ScrollView {
 public:
  using CellFactory = std::function<std::shared_ptr<CollectionReusableView>()>;

  CollectionView(Rect frame, FlowLayout layout);
  const char* className() const override { return "CollectionView"; }

  const FlowLayout& layout() const { return mLayout; }
  void setLayout(FlowLayout l) { mLayout = l; reloadData(); }
  void setDataSource(std::weak_ptr<CollectionViewDataSource> ds) { mDataSource = std::move(ds); reloadData(); }
  void setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> d);
  bool allowsSelection = true;
  bool allowsMultipleSelection = false;

  // Registration from interface files: the factory makes a new view when the pool is empty.
  void registerCell(const std::string& reuseId, CellFactory factory);
  void registerSupplementaryView(const std::string& kind, const std::string& reuseId, CellFactory factory);
  std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& reuseId, IndexPath ip);
  std::shared_ptr<CollectionReusableView> dequeueReusableSupplementaryView(const std::string& kind,
                                                                          const std::string& reuseId,
                                                                          IndexPath ip);

  void reloadData();
  int numberOfSections() const { return int(mSections.size()); }
  int numberOfItemsInSection(int section) const;
  Rect frameForItemAtIndexPath(IndexPath ip) const;
  Rect frameForHeaderInSection(int section) const;
  std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(IndexPath ip) const;
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell* cell) const;
  std::optional<IndexPath> indexPathForItemAtPoint(Point p) const;
  std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
  void scrollToItem(IndexPath ip);

  // By code: no delegate calls. The scroll position is accepted and only "none" is used.
  void selectItemAtIndexPath(IndexPath ip, bool animated, ScrollPosition position);
  void deselectItemAtIndexPath(IndexPath ip, bool animated);
  std::vector<IndexPath> indexPathsForSelectedItems() const { return {mSelected.begin(), mSelected.end()}; }
  // As a tap: should-select, then select and did-select (or the deselect pair).
  void selectItemByUser(IndexPath ip);

  std::size_t cellsMade() const { return mCellsMade; }

  void layoutSubviews() override;
  void touchesEnded(const Touch& t) override;

  // The keyboard, as a table's: Left and Right move the focused item by one, Up and Down by a
  // line, Page Up and Page Down by a screenful, Home and End to the ends; Space and Return act
  // on it as a tap does.
  bool canBecomeFocused() const override;
  void focusChanged(bool focused, bool byKeyboard) override;
  bool keyDown(Key key, unsigned modifiers) override;
  Rect focusRingRect() const override;
  std::optional<IndexPath> focusedItem() const { return mFocusItem; }

 protected:
  // A new width lays the lines out again (how many items a line holds, and where).
  void boundsSizeChanged(Size old) override;

 private:
  struct Section {
    double top = 0;
    Rect header;
    int items = 0;
    int perLine = 1;
    double spacing = 0;
    double itemsTop = 0;
  };
  void computeLayout();
  void enqueue(const std::shared_ptr<CollectionReusableView>& v);
  void setSelectedFlag(IndexPath ip, bool on);

  FlowLayout mLayout;
  std::weak_ptr<CollectionViewDataSource> mDataSource;
  std::weak_ptr<CollectionViewDelegate> mDelegate;
  std::map<std::string, CellFactory> mCellFactories;
  std::map<std::string, CellFactory> mSupplementaryFactories;  // kind + "\n" + id
  std::map<std::string, std::vector<std::shared_ptr<CollectionReusableView>>> mPool;
  std::vector<Section> mSections;
  std::map<IndexPath, std::shared_ptr<CollectionViewCell>> mVisible;
  std::map<int, std::shared_ptr<CollectionReusableView>> mHeaders;
  std::set<IndexPath> mSelected;
  std::size_t mCellsMade = 0;
  std::optional<IndexPath> mFocusItem;
};

}  // namespace platform::ui
