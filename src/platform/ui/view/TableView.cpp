/*
 * Shows rows from a data source with cells only for those on screen. computeLayout turns counts
 * and heights into mSections, layoutSubviews gives cells to the rows that meet the bounds and
 * keeps them in mVisible, and enqueue returns the others to mPool by reuse identifier. Inserts and
 * deletes collect in mUpdate between beginUpdates and endUpdates; applyUpdate then checks them
 * against the data source and renews just the changed part, or reloads. The data source must
 * therefore already hold the new rows when the outermost endUpdates runs. Taps and keys select
 * through selectRowByUser, which consults the delegate.
 */
#include "platform/ui/view/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/log/PlatformLog.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {
namespace {

constexpr double kIndexBarWidth = 16;
constexpr double kDeleteButtonWidth = 80;
// The room a disclosure chevron takes at a cell's right end, besides the 15-point margin.
constexpr double kDisclosureWidth = 20;

// The section index down the right edge; a tap picks the title under it.
class IndexBar : public View {
 public:
  // The table is held as a raw pointer, so the bar may be used only while the table lives;
  // placeIndexBar makes it and mIndexBar holds it.
  explicit IndexBar(TableView* table) : mTable(table) { setOutlet("sectionIndex"); }
  const char* className() const override { return "TableIndexBar"; }
  void touchesEnded(const Touch& t) override {
    const auto& titles = mTable->sectionIndexTitles();
    if (titles.empty()) return;
    Point p = convertPointFromView(t.location, nullptr);
    // Each title has an equal share of the height: 20 titles in 320 points get 16 each, so a touch
    // at 40 picks index 2. The clamp below covers a finger lifted above or below the bar.
    int i = int(p.y / (bounds().size.height / double(titles.size())));
    mTable->jumpToSectionIndex(std::clamp(i, 0, int(titles.size()) - 1));
  }
  void draw(Painter& p, const Rect& b) override {
    const auto& titles = mTable->sectionIndexTitles();
    if (titles.empty()) return;
    double h = b.size.height / double(titles.size());
    TextStyle st;
    // The font shrinks with the share of each title, so many titles in a low bar do not overlap.
    st.font = {"Sans", std::min(11.0, h), true};
    st.color = Color::rgb(0, 122, 255);
    st.alignment = TextAlignment::Center;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      drawUiText(p, titles[i], st, {b.minX(), b.minY() + h * double(i), b.size.width, h});
    }
  }
  std::string textContent() const override {
    std::string s;
    for (auto& t : mTable->sectionIndexTitles()) s += t;
    return s;
  }

 private:
  TableView* mTable;
};

// A plain section header: grey band, title on the left.
std::shared_ptr<View> plainHeader(const std::string& title, Size size) {
  auto v = std::make_shared<View>(Rect{0, 0, size.width, size.height});
  v->setOutlet("sectionHeader");
  v->setBackgroundColor(Color::rgb(240, 240, 245));
  auto l = std::make_shared<Label>(Rect{15, 0, std::max(0.0, size.width - 30), size.height});
  l->setText(title);
  l->setFont({"Sans", 14, true});
  l->setTextColor(Color::rgb(60, 60, 67));
  // The table sets the header's frame again at each layout, and the label has to follow it.
  l->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  v->addSubview(l);
  return v;
}

}  // namespace

// ------------------------------------------------------------------------------------- cells

TableViewCell::TableViewCell(std::string reuseIdentifier) : mReuseId(std::move(reuseIdentifier)) {
  setBackgroundColor(Color::white());
  // The labels and image live in a view of their own, so layoutSubviews can slide them aside for
  // the delete button, which sits on the cell itself.
  mContent = std::make_shared<View>();
  mContent->setUserInteractionEnabled(true);
  addSubview(mContent);
}

namespace {

// A part of a cell, made at its first use inside the cell's content: touches on it go to the
// cell, and the cell lays it out.
template <class Part, class Style>
Part* cellPart(std::shared_ptr<Part>& part, const char* outlet, TableViewCell& cell, View& content,
               Style style) {
  if (!part) {
    part = std::make_shared<Part>();
    part->setOutlet(outlet);
    style(*part);
    part->setUserInteractionEnabled(false);
    content.addSubview(part);
    // A new part has no frame until the cell's next layout gives it one.
    cell.setNeedsLayout();
  }
  return part.get();
}

}  // namespace

// Asking for the label creates it, so layoutSubviews and textContent test mText instead of calling
// this.
Label* TableViewCell::textLabel() {
  return cellPart(mText, "textLabel", *this, *mContent, [](Label& l) {
    l.setFont({"Sans", 17, false});
  });
}

Label* TableViewCell::detailTextLabel() {
  return cellPart(mDetail, "detailTextLabel", *this, *mContent, [](Label& l) {
    l.setFont({"Sans", 12, false});
    l.setTextColor(Color::rgb(128, 128, 128));
  });
}

ImageView* TableViewCell::imageView() {
  return cellPart(mImage, "imageView", *this, *mContent, [](ImageView&) {});
}

void TableViewCell::setSelected(bool selected, bool) {
  mSelected = selected;
  setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
  mHighlighted = highlighted;
  setNeedsDisplay();
}

void TableViewCell::setAccessoryType(CellAccessory type) {
  mAccessoryType = type;
  // Needs both: the chevron takes room from the labels in layoutSubviews and is painted in draw.
  setNeedsLayout();
  setNeedsDisplay();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
  // Setting the same view again must not take it out of the cell and put it back.
  if (mAccessoryView == view) return;
  if (mAccessoryView) mAccessoryView->removeFromSuperview();
  mAccessoryView = std::move(view);
  if (mAccessoryView) addSubview(mAccessoryView);
  setNeedsLayout();
  setNeedsDisplay();
}

void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  // While the delete button shows, content and accessory both move left by its 80 points.
  const double shift = mDelete && !mDelete->hidden() ? kDeleteButtonWidth : 0;
  // The accessory's room at the right end, left free by the labels.
  double accessory = 0;
  if (mAccessoryView) {
    const Size s = mAccessoryView->frame().size;
    mAccessoryView->setFrame({b.size.width - 15 - s.width - shift, (b.size.height - s.height) / 2,
                              s.width, s.height});
    // In a cell 320 wide, an accessory 40 wide sits at 265. The labels lose 50 points and the
    // 15-point margins, so they run from 15 to 255 and a gap of 10 remains.
    accessory = s.width + 10;
  } else if (mAccessoryType == CellAccessory::DisclosureIndicator) {
    accessory = kDisclosureWidth;
  }
  b.size.width = std::max(0.0, b.size.width - accessory);
  // The content keeps the cell's full width; the accessory's room is taken from the label widths
  // below.
  mContent->setFrame({-shift, 0, bounds().size.width, b.size.height});
  if (mDelete) {
    mDelete->setFrame({bounds().size.width - kDeleteButtonWidth, 0, kDeleteButtonWidth, b.size.height});
  }
  double x = 15;
  if (mImage && mImage->image()) {
    // The image is a square 4 points from top and bottom: a cell 44 high gives 36, and the labels
    // then start at 54.
    double side = b.size.height - 8;
    mImage->setFrame({8, 4, side, side});
    x = 8 + side + 10;
  }
  const double w = std::max(0.0, b.size.width - x - 15);
  // An empty detail text counts as none, and the main label then takes the full height. With a
  // detail, the height is split 55 to 45.
  if (mDetail && !mDetail->text().empty()) {
    if (mText) mText->setFrame({x, 4, w, b.size.height * 0.55 - 4});
    mDetail->setFrame({x, b.size.height * 0.55, w, b.size.height * 0.45 - 4});
  } else if (mText) {
    mText->setFrame({x, 0, w, b.size.height});
  }
}

void TableViewCell::draw(Painter& p, const Rect& b) {
  // Painted first, so the selection lies under the chevron and the separator.
  if (showsSelection && (mSelected || mHighlighted)) {
    p.setColor(selectedBackgroundColor);
    p.addRect(b);
    p.fill();
  }
  // An accessory view takes the place of the chevron, as it does in layoutSubviews.
  if (!mAccessoryView && mAccessoryType == CellAccessory::DisclosureIndicator) {
    // A grey chevron, 8 points tall, 15 points in from the right end.
    const double x = b.maxX() - 15 - 4, y = b.midY();
    p.setColor({0.78, 0.78, 0.8, 1});
    p.setLineWidth(2);
    p.setLineCap(LineCap::Round);
    p.setLineJoin(LineJoin::Round);
    p.moveTo(x - 4, y - 6);
    p.lineTo(x + 2, y);
    p.lineTo(x - 4, y + 6);
    p.stroke();
  }
  // Separator along the bottom, inset from the left.
  p.setColor({0.78, 0.78, 0.8, 1});
  p.addRect({b.minX() + 15, b.maxY() - 0.5, b.size.width - 15, 0.5});
  p.fill();
}

std::string TableViewCell::textContent() const { return mText ? mText->text() : std::string(); }

// ------------------------------------------------------------------------------------- table

TableView::TableView(Rect frame) : ScrollView(frame) {
  // Makes canScrollY true even when the rows do not fill the table, so vertical pans are still
  // accepted.
  alwaysBounceVertical = true;
  setBackgroundColor(Color::white());
}

void TableView::setTableDelegate(std::weak_ptr<TableViewDelegate> d) {
  mTableDelegate = d;
  // The same object also gets the scroll events, through the base class's delegate.
  setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
  // Heights and header views come from the delegate, so a new one makes the old layout stale.
  reloadData();
}

int TableView::numberOfRowsInSection(int section) const {
  if (section < 0 || section >= int(mSections.size())) return 0;
  // rowTops has one entry more than there are rows, the last being the section's end.
  return int(mSections[std::size_t(section)].rowTops.size()) - 1;
}

// Asks for the height of every row, on screen or not, so its cost grows with the whole table. A
// section at 0 with a header of 30 and two rows of 44 gets rowTops 30, 74 and 118: each row's top,
// then the end.
void TableView::computeLayout() {
  mSections.clear();
  auto ds = mDataSource.lock();
  auto dg = mTableDelegate.lock();
  const int sections = ds ? std::max(0, ds->numberOfSectionsInTableView(*this)) : 0;
  // The table's header view takes the space above the first section.
  double y = mTableHeader ? std::max(0.0, mTableHeader->frame().size.height) : 0;
  for (int s = 0; s < sections; ++s) {
    Section sec;
    sec.top = y;
    sec.title = ds->tableViewTitleForHeaderInSection(*this, s);
    double hh = dg ? dg->tableViewHeightForHeaderInSection(*this, s) : -1;
    const bool hasHeader = !sec.title.empty() || (dg && hh > 0);
    // A height of zero or more from the delegate is taken as it is, so 0 removes the header even
    // of a titled section. A negative one means the default: sectionHeaderHeight with a title,
    // nothing without.
    sec.headerHeight = hh >= 0 ? hh : (hasHeader ? sectionHeaderHeight : 0);
    y += sec.headerHeight;
    const int rows = std::max(0, ds->tableViewNumberOfRowsInSection(*this, s));
    sec.rowTops.reserve(std::size_t(rows) + 1);
    for (int r = 0; r < rows; ++r) {
      sec.rowTops.push_back(y);
      double h = dg ? dg->tableViewHeightForRowAtIndexPath(*this, {s, r}) : -1;
      // A negative height from the delegate means rowHeight.
      y += h >= 0 ? h : rowHeight;
    }
    sec.rowTops.push_back(y);
    mSections.push_back(std::move(sec));
  }
  // The content is as wide as the table, so without insets there is no horizontal range.
  setContentSize({bounds().size.width, y});
  mIndexTitles = ds ? ds->sectionIndexTitlesForTableView(*this) : std::vector<std::string>{};
  // Hostile or careless sources cannot make the bar unusable.
  if (mIndexTitles.size() > 100) mIndexTitles.resize(100);
}

// Lays out again only from the first changed row of each section in the map, and moves what
// follows. Returns false when it cannot: no data source, another number of sections, or a section
// without tops. mSections may be half changed by then, so the caller must run computeLayout.
bool TableView::updateLayout(const std::map<int, int>& firstChanged) {
  auto ds = mDataSource.lock();
  auto dg = mTableDelegate.lock();
  if (!ds || std::max(0, ds->numberOfSectionsInTableView(*this)) != int(mSections.size()))
    return false;
  double shift = 0;  // how far the sections after a changed one move
  for (int s = 0; s < int(mSections.size()); ++s) {
    Section& sec = mSections[std::size_t(s)];
    sec.top += shift;
    for (double& top : sec.rowTops) top += shift;
    auto first = firstChanged.find(s);
    if (first == firstChanged.end()) continue;
    if (sec.rowTops.empty()) return false;  // never laid out: computed afresh
    // Taken after the shift from earlier sections was added, so the difference below is this
    // section's own change.
    const double oldEnd = sec.rowTops.back();
    // Deleting row 1 of four 44-point rows starts from tops 0, 44, 88, 132, 176 and keep = 1. Tops
    // 0 and 44 remain, the two rows left after it are placed at 44 and 88, and the new end is 132,
    // so later sections shift by -44.
    const int keep = std::clamp(first->second, 0, int(sec.rowTops.size()) - 1);
    sec.rowTops.resize(std::size_t(keep) + 1);
    double y = sec.rowTops.back();
    // The loop, or the end entry after it, pushes this top again.
    sec.rowTops.pop_back();
    const int rows = std::max(0, ds->tableViewNumberOfRowsInSection(*this, s));
    sec.rowTops.reserve(std::size_t(rows) + 1);
    for (int r = keep; r < rows; ++r) {
      sec.rowTops.push_back(y);
      double h = dg ? dg->tableViewHeightForRowAtIndexPath(*this, {s, r}) : -1;
      y += h >= 0 ? h : rowHeight;
    }
    sec.rowTops.push_back(y);
    shift += y - oldEnd;
  }
  const double end = mSections.empty() ? 0 : mSections.back().rowTops.back();
  setContentSize({bounds().size.width, end});
  mIndexTitles = ds->sectionIndexTitlesForTableView(*this);
  if (mIndexTitles.size() > 100) mIndexTitles.resize(100);
  return true;
}

// Clears selection, highlight and delete button, so the next row to use the cell does not inherit
// them. A cell without a reuse identifier is not pooled. The caller has to remove the entry from
// mVisible itself.
void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  cell->setSelected(false, false);
  cell->setHighlighted(false, false);
  if (cell->mDelete) cell->mDelete->setHidden(true);
  if (!cell->mReuseId.empty()) mPool[cell->mReuseId].push_back(cell);
}

void TableView::setTableHeaderView(std::shared_ptr<View> header) {
  if (mTableHeader == header) return;
  if (mTableHeader) mTableHeader->removeFromSuperview();
  mTableHeader = std::move(header);
  if (mTableHeader) insertSubview(mTableHeader, 0);
  // The tops of all sections start below this view, so they must be computed again.
  reloadData();
}

void TableView::reloadData() {
  checkUiThread("TableView::reloadData");
  ++mReloads;
  // The cells go to the pool before the new layout, so the rows placed next can use them again.
  for (auto& [ip, cell] : mVisible) enqueue(cell);
  mVisible.clear();
  for (auto& [s, h] : mHeaders) h->removeFromSuperview();
  mHeaders.clear();
  // The old index paths may mean other rows after a reload, so selection and open swipe are
  // dropped without telling the delegate.
  mSelected.clear();
  mSwiped.reset();
  computeLayout();
  // The new content may be shorter, and an old offset could lie past its end.
  setContentOffset({contentOffset().x, std::clamp(contentOffset().y, minOffset().y, maxOffset().y)});
  setNeedsLayout();
}

// Null when the pool has no such cell; the data source then has to make one. The cell leaves the
// pool before prepareForReuse runs.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto it = mPool.find(identifier);
  if (it == mPool.end() || it->second.empty()) return nullptr;
  auto cell = it->second.back();
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

// An empty rectangle stands for a row that does not exist, and callers use isEmpty as that test.
// The last entry of rowTops is the end and not a row, hence the check of row + 1.
Rect TableView::rectForRowAtIndexPath(IndexPath ip) const {
  if (ip.section < 0 || ip.section >= int(mSections.size())) return {};
  const auto& sec = mSections[std::size_t(ip.section)];
  if (ip.row < 0 || ip.row + 1 >= int(sec.rowTops.size())) return {};
  const double top = sec.rowTops[std::size_t(ip.row)];
  return {0, top, bounds().size.width, sec.rowTops[std::size_t(ip.row) + 1] - top};
}

Rect TableView::rectForHeaderInSection(int section) const {
  if (section < 0 || section >= int(mSections.size())) return {};
  const auto& sec = mSections[std::size_t(section)];
  return {0, sec.top, bounds().size.width, sec.headerHeight};
}

// Looks at y only. A point on a header or outside the rows gives nothing.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (int s = 0; s < int(mSections.size()); ++s) {
    const auto& tops = mSections[std::size_t(s)].rowTops;
    if (tops.size() < 2 || p.y < tops.front() || p.y >= tops.back()) continue;
    // The first top greater than y belongs to the next row. With tops 30, 74 and 118, y = 74 finds
    // index 2 and so row 1: a shared edge counts to the lower row.
    auto it = std::upper_bound(tops.begin(), tops.end(), p.y);
    return IndexPath{s, int(it - tops.begin()) - 1};
  }
  return std::nullopt;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> v;
  for (auto& [ip, c] : mVisible) v.push_back(ip);
  return v;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> v;
  for (auto& [ip, c] : mVisible) v.push_back(c);
  return v;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
  auto it = mVisible.find(ip);
  return it == mVisible.end() ? nullptr : it->second;
}

// Searches the placed cells, so a cell that has scrolled away gives nothing.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  for (auto& [ip, c] : mVisible) {
    if (c.get() == cell) return ip;
  }
  return std::nullopt;
}

void TableView::layoutSubviews() {
  if (mInDataSource) return;  // a data source that lays out the table from inside a cell request
  const Rect visible = bounds();
  auto ds = mDataSource.lock();
  // Rows that left the screen give their cells back first, so the new rows can reuse them.
  for (auto it = mVisible.begin(); it != mVisible.end();) {
    Rect r = rectForRowAtIndexPath(it->first);
    // When the data source is gone, all cells are given back.
    if (r.isEmpty() || !r.intersects(visible) || !ds) {
      enqueue(it->second);
      it = mVisible.erase(it);
    } else {
      ++it;
    }
  }
  if (ds) {
    for (int s = 0; s < int(mSections.size()); ++s) {
      const auto& tops = mSections[std::size_t(s)].rowTops;
      if (tops.size() < 2 || tops.back() <= visible.minY() || tops.front() >= visible.maxY()) continue;
      // Finds the first row that reaches into view: with tops 0, 44, 88 and 132 and the view
      // starting at 50, it is index 2, so row 1. For a section that starts below the view's top
      // this gives -1, which the max turns into row 0.
      auto first = std::upper_bound(tops.begin(), tops.end(), visible.minY());
      int r0 = std::max(0, int(first - tops.begin()) - 1);
      for (int r = r0; r + 1 < int(tops.size()) && tops[std::size_t(r)] < visible.maxY(); ++r) {
        IndexPath ip{s, r};
        auto& slot = mVisible[ip];
        if (!slot) {
          // Set around the request, so a layout started inside it returns at once and does not
          // change mVisible under this loop.
          mInDataSource = true;
          auto cell = ds->tableViewCellForRowAtIndexPath(*this, ip);
          mInDataSource = false;
          if (!cell) {
            reportUiFault("the table's data source gave no cell for a row");
            // A blank cell fills the row, so the rest of the table is still laid out.
            cell = std::make_shared<TableViewCell>();
          }
          // Counts each cell once, however often it is used again.
          if (!cell->mKnown) {
            cell->mKnown = true;
            ++mCellsMade;
          }
          slot = cell;
          // mSelected decides here, since enqueue cleared the flag of a reused cell.
          cell->setSelected(mSelected.count(ip) > 0, false);
          // At the back, so that headers stay above the cells.
          insertSubview(cell, 0);
        }
        // Cells that stayed are placed too, because an update may have moved their rows.
        slot->setFrame(rectForRowAtIndexPath(ip));
      }
    }
  }
  if (mTableHeader) {
    mTableHeader->setFrame({0, 0, bounds().size.width, mTableHeader->frame().size.height});
  }
  // Headers of the sections on screen, above the cells.
  // A section's header stays at the top while its rows scroll under it, until the section's
  // end pushes it up.
  auto shownHeader = [&](int s) -> Rect {
    Rect hr = rectForHeaderInSection(s);
    if (hr.isEmpty()) return hr;
    const double end = mSections[std::size_t(s)].rowTops.back();
    if (end <= visible.minY() || hr.minY() >= visible.maxY()) return {};
    // A header 30 high at 100, in a section ending at 500, sits at 300 when the view starts there.
    // With the view at 480 it sits at 470, so the section's end has pushed 10 points of it out.
    hr.origin.y = std::max(hr.minY(), std::min(visible.minY(), end - hr.size.height));
    return hr;
  };
  for (auto it = mHeaders.begin(); it != mHeaders.end();) {
    if (shownHeader(it->first).isEmpty()) {
      // Header views are not pooled; one that comes back on screen is asked for again.
      it->second->removeFromSuperview();
      it = mHeaders.erase(it);
    } else {
      ++it;
    }
  }
  auto dg = mTableDelegate.lock();
  for (int s = 0; s < int(mSections.size()); ++s) {
    Rect hr = shownHeader(s);
    if (hr.isEmpty()) continue;
    auto& h = mHeaders[s];
    if (!h) {
      // The delegate's view is preferred; without one, the title goes into a plain header.
      h = dg ? dg->tableViewViewForHeaderInSection(*this, s) : nullptr;
      if (!h) h = plainHeader(mSections[std::size_t(s)].title, hr.size);
      addSubview(h);
    }
    h->setFrame(hr);
    bringSubviewToFront(h.get());
  }
  // Last, so the bar ends up in front of the headers just raised.
  placeIndexBar();
}

void TableView::placeIndexBar() {
  if (mIndexTitles.empty()) {
    if (mIndexBar) mIndexBar->setHidden(true);
    return;
  }
  if (!mIndexBar) mIndexBar = std::make_shared<IndexBar>(this);
  Rect b = bounds();
  mIndexBar->setHidden(false);
  // Allows 16 points for each title up to the table's height: 26 titles want 416 points and get
  // 400 in a table 400 high.
  const double h = std::min(b.size.height, double(mIndexTitles.size()) * 16);
  // Placed from the bounds at every layout, which keeps the bar still on screen while the rows
  // move.
  mIndexBar->setFrame({b.maxX() - kIndexBarWidth, b.minY() + (b.size.height - h) / 2, kIndexBarWidth, h});
  if (mIndexBar->superview() != this) addSubview(mIndexBar);
  else bringSubviewToFront(mIndexBar.get());
}

void TableView::jumpToSectionIndex(int index) {
  auto ds = mDataSource.lock();
  if (!ds || index < 0 || index >= int(mIndexTitles.size())) return;
  int s = ds->tableViewSectionForSectionIndexTitleAtIndex(*this, mIndexTitles[std::size_t(index)], index);
  // The data source may name any section, so its answer is checked before use.
  if (s < 0 || s >= int(mSections.size())) return;
  Rect hr = rectForHeaderInSection(s);
  // A section without a header still has its top here. Near the end of the table the clamp stops
  // the scroll before the section reaches the top.
  setContentOffset({contentOffset().x, std::clamp(hr.minY(), minOffset().y, maxOffset().y)});
}

void TableView::scrollToRowAtIndexPath(IndexPath ip, ScrollPosition position, bool animated) {
  Rect r = rectForRowAtIndexPath(ip);
  if (r.isEmpty()) return;
  const double h = bounds().size.height;
  double y = contentOffset().y;
  switch (position) {
    case ScrollPosition::Top: y = r.minY(); break;
    case ScrollPosition::Middle: y = r.midY() - h / 2; break;
    case ScrollPosition::Bottom: y = r.maxY() - h; break;
    // Scrolls only if the row is partly out of view: with 100 to 500 showing, a row from 480 to
    // 524 moves the offset to 124.
    case ScrollPosition::None:
      if (r.minY() < y) y = r.minY();
      else if (r.maxY() > y + h) y = r.maxY() - h;
      break;
  }
  setContentOffset({contentOffset().x, std::clamp(y, minOffset().y, maxOffset().y)}, animated);
}

// mSelected is what counts, and the cell only mirrors it. A row off screen has no cell to change;
// layoutSubviews sets the flag when the row gets one.
void TableView::setSelectedFlag(IndexPath ip, bool on) {
  if (on) mSelected.insert(ip);
  else mSelected.erase(ip);
  if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(on, false);
}

// Selection by code: unlike selectRowByUser, it neither asks nor tells the table's delegate about
// the selection.
void TableView::selectRowAtIndexPath(IndexPath ip, bool animated, ScrollPosition position) {
  checkUiThread("TableView::selectRowAtIndexPath");
  if (rectForRowAtIndexPath(ip).isEmpty()) return;
  if (!allowsMultipleSelection) {
    // Loops over a copy, because setSelectedFlag erases from mSelected.
    for (auto old : std::set(mSelected)) setSelectedFlag(old, false);
  }
  setSelectedFlag(ip, true);
  if (position != ScrollPosition::None) scrollToRowAtIndexPath(ip, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool) { setSelectedFlag(ip, false); }

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (mSelected.empty()) return std::nullopt;
  // With several rows selected, this is the first in index path order.
  return *mSelected.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
  return {mSelected.begin(), mSelected.end()};
}

// The delegate is asked first and may refuse with no row or name another row instead. In a table
// with single selection, the old rows are deselected and reported before the new one is selected,
// and choosing the selected row again reports it again.
void TableView::selectRowByUser(IndexPath ip) {
  if (!allowsSelection || rectForRowAtIndexPath(ip).isEmpty()) return;
  // The callbacks may release the table, which is used after them.
  auto keep = shared_from_this();
  auto dg = mTableDelegate.lock();
  // With multiple selection, choosing a selected row deselects it.
  if (allowsMultipleSelection && mSelected.count(ip)) {
    auto target = dg ? dg->tableViewWillDeselectRowAtIndexPath(*this, ip) : std::optional(ip);
    if (!target) return;
    setSelectedFlag(*target, false);
    if (dg) dg->tableViewDidDeselectRowAtIndexPath(*this, *target);
    return;
  }
  auto target = dg ? dg->tableViewWillSelectRowAtIndexPath(*this, ip) : std::optional(ip);
  // The delegate may have named a row that does not exist.
  if (!target || rectForRowAtIndexPath(*target).isEmpty()) return;
  if (!allowsMultipleSelection) {
    for (auto old : std::set(mSelected)) {
      if (old == *target) continue;
      setSelectedFlag(old, false);
      if (dg) dg->tableViewDidDeselectRowAtIndexPath(*this, old);
    }
  }
  setSelectedFlag(*target, true);
  if (dg) dg->tableViewDidSelectRowAtIndexPath(*this, *target);
}

std::optional<IndexPath> TableView::rowAtWindowPoint(Point window) const {
  return indexPathForRowAtPoint(convertPointFromView(window, nullptr));
}

void TableView::touchesBegan(const Touch& t) {
  // Runs first because it decides whether the touch grabs the indicator, and a grabbed indicator
  // presses no row.
  ScrollView::touchesBegan(t);
  if (mSwiped || draggingIndicator()) return;
  mPressed = rowAtWindowPoint(t.location);
  if (mPressed) {
    if (auto c = cellForRowAtIndexPath(*mPressed)) c->setHighlighted(true, false);
  }
}

void TableView::touchesEnded(const Touch& t) {
  if (draggingIndicator()) {
    ScrollView::touchesEnded(t);
    return;
  }
  if (mSwiped) {
    hideSwipe();  // a tap anywhere else closes the delete button
    return;
  }
  auto pressed = mPressed;
  // Cleared before the selection callbacks run, so they do not find a press still pending.
  mPressed.reset();
  if (!pressed) return;
  if (auto c = cellForRowAtIndexPath(*pressed)) c->setHighlighted(false, false);
  // Selects only when the finger lifts over the row it went down on.
  if (rowAtWindowPoint(t.location) == pressed) selectRowByUser(*pressed);
}

void TableView::touchesCancelled(const Touch& t) {
  ScrollView::touchesCancelled(t);
  if (mPressed) {
    if (auto c = cellForRowAtIndexPath(*mPressed)) c->setHighlighted(false, false);
  }
  mPressed.reset();
}

bool TableView::acceptsPan(Point start, Point t) {
  // A leftward swipe on an editable row shows its delete button instead of scrolling.
  if (std::abs(t.x) > std::abs(t.y) && t.x < 0) {
    auto ip = rowAtWindowPoint(start);
    auto ds = mDataSource.lock();
    auto dg = mTableDelegate.lock();
    // Both sides have a say: the data source must allow editing and the style must be Delete,
    // which is assumed when there is no delegate. Any other mainly leftward pan is refused and
    // does not scroll.
    if (ip && ds && ds->tableViewCanEditRowAtIndexPath(*this, *ip)) {
      EditingStyle style = dg ? dg->tableViewEditingStyleForRowAtIndexPath(*this, *ip)
                              : EditingStyle::Delete;
      if (style == EditingStyle::Delete) {
        mSwiping = ip;
        return true;
      }
    }
    return false;
  }
  mSwiping.reset();
  return ScrollView::acceptsPan(start, t);
}

void TableView::panChanged(Point t) {
  // The swipe is judged at its end, so the row does not follow the finger.
  if (mSwiping) return;
  ScrollView::panChanged(t);
}

void TableView::panEnded(Point t, Point v) {
  if (mSwiping) {
    auto ip = *mSwiping;
    mSwiping.reset();
    // A third of the button's width is enough: 27 points to the left opens it, 26 do not.
    if (t.x <= -kDeleteButtonWidth / 3) showSwipe(ip);
    return;
  }
  ScrollView::panEnded(t, v);
}

void TableView::showSwipe(IndexPath ip) {
  // Only one row shows its delete button at a time.
  hideSwipe();
  auto cell = cellForRowAtIndexPath(ip);
  if (!cell) return;
  if (!cell->mDelete) {
    cell->mDelete = std::make_shared<Button>();
    cell->mDelete->setOutlet("deleteConfirmation");
    cell->mDelete->setBackgroundColor(Color::rgb(255, 59, 48));
    cell->mDelete->setTitleColor(Color::white());
    cell->addSubview(cell->mDelete);
  }
  auto dg = mTableDelegate.lock();
  cell->mDelete->setTitle(dg ? dg->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this, ip)
                             : "Delete");
  // The button stays with its cell through reuse, so the action from an earlier use must go before
  // a new one is added.
  cell->mDelete->removeAllTargets();
  std::weak_ptr<View> weakTable = weak_from_this();
  std::weak_ptr<View> weakCell = cell;
  cell->mDelete->addAction(TouchUpInside, [weakTable, weakCell](Control&) {
    auto table = std::static_pointer_cast<TableView>(weakTable.lock());
    auto c = std::static_pointer_cast<TableViewCell>(weakCell.lock());
    if (!table || !c) return;
    // The row is looked up at the tap and not captured, because updates may have moved the cell
    // since the button appeared.
    auto row = table->indexPathForCell(c.get());
    table->hideSwipe();
    auto ds = table->mDataSource.lock();
    // The table removes nothing itself; the data source is told to delete the row and has to
    // announce the change.
    if (row && ds) ds->tableViewCommitEditingStyleForRowAtIndexPath(*table, EditingStyle::Delete, *row);
  });
  cell->mDelete->setHidden(false);
  cell->setNeedsLayout();
  mSwiped = ip;
}

void TableView::hideSwipe() {
  if (!mSwiped) return;
  // A row that has scrolled away has no cell here, and enqueue already hid its button, so clearing
  // mSwiped is enough.
  if (auto c = cellForRowAtIndexPath(*mSwiped)) {
    if (c->mDelete) c->mDelete->setHidden(true);
    c->setNeedsLayout();
  }
  mSwiped.reset();
}

// ----------------------------------------------------------------------------------- updates

void TableView::beginUpdates() {
  // Calls nest, and only the outermost one starts a new record. The old counts come from the
  // current layout and not from the data source, which may already hold the new rows. Insert and
  // delete open their own pair, so outside a batch each applies at once.
  if (mUpdateDepth++ == 0) {
    mUpdate = Update{};
    mCountsBefore.clear();
    for (int s = 0; s < numberOfSections(); ++s) mCountsBefore.push_back(numberOfRowsInSection(s));
  }
}

void TableView::endUpdates() {
  // An end without a begin is ignored, so the depth cannot go below zero.
  if (mUpdateDepth == 0) return;
  if (--mUpdateDepth == 0) applyUpdate();
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& ips) {
  beginUpdates();
  for (auto& ip : ips) {
    ++mUpdate.inserted[ip.section];
    mUpdate.insertedRows[ip.section].push_back(ip.row);
    // firstChanged keeps the lowest row touched in each section, which is where updateLayout
    // starts.
    auto [at, added] = mUpdate.firstChanged.try_emplace(ip.section, ip.row);
    if (!added) at->second = std::min(at->second, ip.row);
  }
  // Selected rows at or after an inserted row move down with it.
  for (auto& ip : ips) {
    // Inserting rows 1 and 2 moves a selected row 2 to 3 and then to 4.
    std::set<IndexPath> moved;
    for (auto s : mSelected) moved.insert(s.section == ip.section && s.row >= ip.row ? IndexPath{s.section, s.row + 1} : s);
    mSelected = moved;
  }
  endUpdates();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& ips) {
  beginUpdates();
  for (auto& ip : ips) {
    ++mUpdate.deleted[ip.section];
    mUpdate.deletedRows[ip.section].push_back(ip.row);
    auto [at, added] = mUpdate.firstChanged.try_emplace(ip.section, ip.row);
    if (!added) at->second = std::min(at->second, ip.row);
  }
  auto sorted = ips;
  // Highest row first, so the rows still to come keep their old numbers: with 1 and 3 deleted, a
  // selected row 5 goes to 4 and then to 3. The selection of a deleted row is dropped.
  std::sort(sorted.rbegin(), sorted.rend());
  for (auto& ip : sorted) {
    std::set<IndexPath> moved;
    for (auto s : mSelected) {
      if (s == ip) continue;
      moved.insert(s.section == ip.section && s.row > ip.row ? IndexPath{s.section, s.row - 1} : s);
    }
    mSelected = moved;
  }
  endUpdates();
}

// Gives the visible cells back, and the layout in applyUpdate asks for new ones. No row is marked
// as changed, so heights are not asked for again.
void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& ips) {
  beginUpdates();
  for (auto& ip : ips) {
    auto it = mVisible.find(ip);
    if (it != mVisible.end()) {
      enqueue(it->second);
      mVisible.erase(it);
    }
  }
  endUpdates();
}

void TableView::deleteSections(const std::set<int>& sections) {
  beginUpdates();
  mUpdate.sectionsDeleted.insert(sections.begin(), sections.end());
  std::erase_if(mSelected, [&](const IndexPath& ip) { return sections.count(ip.section) > 0; });
  endUpdates();
}

void TableView::applyUpdate() {
  auto ds = mDataSource.lock();
  // A copy, because the data source is called below and an update begun there would reset mUpdate.
  const Update u = mUpdate;
  bool consistent = true;
  if (ds) {
    // The counts the data source now gives must be the old ones with the announced change.
    std::vector<int> expected;
    // Deletions use the old section numbers and insertions the new ones. With counts 3 and 5,
    // deleting section 0 leaves 5 expected for the new section 0, and a row inserted there makes
    // it 6.
    for (int s = 0; s < int(mCountsBefore.size()); ++s) {
      if (u.sectionsDeleted.count(s)) continue;
      auto del = u.deleted.find(s);
      expected.push_back(mCountsBefore[std::size_t(s)] - (del == u.deleted.end() ? 0 : del->second));
    }
    const int sections = ds->numberOfSectionsInTableView(*this);
    if (sections != int(expected.size())) consistent = false;
    // Stops at the first mismatch; a wrong number of sections skips the loop, which would
    // otherwise read past expected.
    for (int s = 0; consistent && s < sections; ++s) {
      auto ins = u.inserted.find(s);
      const int want = expected[std::size_t(s)] + (ins == u.inserted.end() ? 0 : ins->second);
      if (ds->tableViewNumberOfRowsInSection(*this, s) != want) consistent = false;
    }
  }
  if (!consistent) {
    reportUiFault("table update disagrees with the number of rows its data source gives");
    // Placing cells by a wrong record would show wrong rows, so everything is read again, at the
    // price of the selection.
    reloadData();
    return;
  }
  // Cells are placed again from the new layout; the selection was moved with the rows. When only
  // rows changed, the rows before the first change keep their cells and heights, so a list that
  // grows at its end costs the new rows, not the whole list; a row that an insert or delete
  // merely moved keeps its cell at its new place (as the selection moves with it), so erasing a
  // row asks the data source for the rows that come on screen, not for every row below.
  auto selected = mSelected;
  const bool rowsOnly = u.sectionsDeleted.empty();
  // True for rows whose index and top within the section did not change: those before the first
  // change, and whole sections without one.
  auto unchanged = [&](const IndexPath& ip) {
    if (!rowsOnly) return false;
    auto first = u.firstChanged.find(ip.section);
    return first == u.firstChanged.end() || ip.row < first->second;
  };
  std::map<int, std::vector<int>> deletedRows = u.deletedRows, insertedRows = u.insertedRows;
  // Sorted because movedTo uses binary searches here and needs ascending insertions below.
  for (auto& [s, rows] : deletedRows) std::sort(rows.begin(), rows.end());
  for (auto& [s, rows] : insertedRows) std::sort(rows.begin(), rows.end());
  // Where a row that stays goes: past the deleted rows before it (old numbering), then past
  // the rows inserted at or before its new place (new numbering). Nothing for a deleted row.
  auto movedTo = [&](const IndexPath& ip) -> std::optional<IndexPath> {
    // With rows 1 and 3 deleted and one inserted at 2, old row 4 drops to 2 and the insertion
    // moves it to 3; old row 2 drops to 1 and stays there.
    int row = ip.row;
    if (auto del = deletedRows.find(ip.section); del != deletedRows.end()) {
      const auto& rows = del->second;
      if (std::binary_search(rows.begin(), rows.end(), ip.row)) return std::nullopt;
      row -= int(std::lower_bound(rows.begin(), rows.end(), ip.row) - rows.begin());
    }
    if (auto ins = insertedRows.find(ip.section); ins != insertedRows.end()) {
      // Each insertion passed raises the row before the next is compared, so the order must be
      // ascending.
      for (const int at : ins->second) {
        if (at <= row) ++row;
      }
    }
    return IndexPath{ip.section, row};
  };
  // Moved cells wait here under their new paths, since a new path may still belong to another cell
  // in mVisible.
  std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
  for (auto it = mVisible.begin(); it != mVisible.end();) {
    if (unchanged(it->first)) {
      ++it;
      continue;
    }
    if (rowsOnly) {
      if (std::optional<IndexPath> to = movedTo(it->first)) {
        moved.emplace(*to, std::move(it->second));
        it = mVisible.erase(it);
        continue;
      }
    }
    // Reached by cells of deleted rows, and by all cells when sections were deleted.
    enqueue(it->second);
    it = mVisible.erase(it);
  }
  for (auto& [s, h] : mHeaders) h->removeFromSuperview();
  mHeaders.clear();
  mSwiped.reset();
  // When sections were deleted or updateLayout gives up, no kept cell can be relied on: all go
  // back to the pool and the layout is computed in full.
  if (!rowsOnly || !updateLayout(u.firstChanged)) {
    for (auto& [ip, cell] : mVisible) enqueue(cell);
    mVisible.clear();
    for (auto& [ip, cell] : moved) enqueue(cell);
    moved.clear();
    computeLayout();
  }
  mSelected.clear();
  for (auto& ip : selected) {
    // Selected rows that the new layout no longer has are dropped.
    if (!rectForRowAtIndexPath(ip).isEmpty()) mSelected.insert(ip);
  }
  for (auto& [ip, cell] : moved) {
    if (rectForRowAtIndexPath(ip).isEmpty()) {
      enqueue(cell);  // past the end: the data source disagrees with what was announced
      continue;
    }
    cell->setSelected(mSelected.count(ip) > 0, false);
    mVisible.emplace(ip, std::move(cell));
  }
  // Deleted rows may have left the offset past the new end.
  setContentOffset({contentOffset().x, std::clamp(contentOffset().y, minOffset().y, maxOffset().y)});
  setNeedsLayout();
  // Lays out at once, so the cells of new rows are in place when endUpdates returns.
  layoutIfNeeded();
}

// The list is in section and then row order, which the search in keyDown depends on.
std::vector<IndexPath> TableView::allRows() const {
  std::vector<IndexPath> rows;
  for (int sec = 0; sec < numberOfSections(); ++sec) {
    for (int r = 0; r < numberOfRowsInSection(sec); ++r) rows.push_back({sec, r});
  }
  return rows;
}

// Without a row to select, keyboard focus would have nothing to act on.
bool TableView::canBecomeFocused() const {
  if (!allowsSelection) return false;
  for (int sec = 0; sec < numberOfSections(); ++sec) {
    if (numberOfRowsInSection(sec) > 0) return true;
  }
  return false;
}

void TableView::focusChanged(bool focused, bool) {
  // A focus row from earlier is kept as long as it still exists.
  if (focused && (!mFocusRow || rectForRowAtIndexPath(*mFocusRow).isEmpty())) {
    // The selected row, else the first one on screen.
    if (auto sel = indexPathForSelectedRow()) {
      mFocusRow = sel;
    } else {
      auto visible = indexPathsForVisibleRows();
      mFocusRow = visible.empty() ? std::nullopt : std::optional(visible.front());
    }
  }
  setNeedsDisplay();
}

Rect TableView::focusRingRect() const {
  if (mFocusRow) {
    const Rect r = rectForRowAtIndexPath(*mFocusRow);
    // Cut to the bounds, so the ring of a row half scrolled away stays in view. Without a focus
    // row the ring goes around the whole table.
    if (!r.isEmpty()) return r.inset(2, 2).intersection(bounds());
  }
  return bounds();
}

bool TableView::keyDown(Key key, unsigned modifiers) {
  // Return and Space that come up from a focused control inside (a section header's "Select
  // all") belong to that control, not to the focused row.
  if ((key == Key::Return || key == Key::Space) && !isFocused()) return false;
  // One flat list lets the keys cross from section to section by plain index steps.
  const std::vector<IndexPath> rows = allRows();
  if (rows.empty() || modifiers != ModNone) return ScrollView::keyDown(key, modifiers);
  std::size_t at = 0;
  if (mFocusRow) {
    // If the focus row has since gone, this gives the next row that exists, and the min below
    // falls back to the last one.
    auto it = std::lower_bound(rows.begin(), rows.end(), *mFocusRow);
    at = std::size_t(std::min<std::ptrdiff_t>(it - rows.begin(), std::ptrdiff_t(rows.size()) - 1));
  }
  const std::size_t page =
      std::max<std::size_t>(1, std::size_t(bounds().size.height / std::max(1.0, rowHeight)) - 1);
  std::size_t to = at;
  switch (key) {
    case Key::Up:
      to = at > 0 ? at - 1 : 0;
      break;
    case Key::Down:
      to = std::min(rows.size() - 1, at + 1);
      break;
    case Key::PageUp:
      to = at > page ? at - page : 0;
      break;
    case Key::PageDown:
      to = std::min(rows.size() - 1, at + page);
      break;
    case Key::Home:
      to = 0;
      break;
    case Key::End:
      to = rows.size() - 1;
      break;
    case Key::Space:
    case Key::Return:
      if (!mFocusRow) return false;
      // The keys that move the focus leave the selection alone; the focused row is selected here,
      // with the same delegate calls as a tap.
      selectRowByUser(*mFocusRow);
      return true;
    default:
      return ScrollView::keyDown(key, modifiers);
  }
  mFocusRow = rows[to];
  // Position None scrolls only as far as needed to bring the row into view.
  scrollToRowAtIndexPath(*mFocusRow, ScrollPosition::None, false);
  setNeedsDisplay();
  return true;
}

}  // namespace platform::ui
