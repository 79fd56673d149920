/*
 * Lays out sections of equal-sized items in lines and keeps views only for what meets the visible
 * bounds. reloadData sends the shown views to the reuse pool, computeLayout measures the sections
 * into mSections, and layoutSubviews pools what left the screen and asks the data source for what
 * is missing. Item frames are worked out from mSections on demand, so layout, hit testing,
 * scrolling and keys agree on them. Selection is kept by index path in mSelected, because cells
 * come and go. Taps and the Space and Return keys meet in selectItemByUser, which consults the
 * delegate.
 */
#include "platform/ui/view/CollectionView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/view/UiThread.h"

namespace platform::ui {

CollectionViewCell::CollectionViewCell() {
  mContent = std::make_shared<View>();
  addSubview(mContent);
}

void CollectionViewCell::layoutSubviews() { mContent->setFrame(bounds()); }

CollectionView::CollectionView(Rect frame, FlowLayout layout) : ScrollView(frame), mLayout(layout) {
  alwaysBounceVertical = true;
}

void CollectionView::setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> d) {
  mDelegate = d;
  // The same object serves as the scroll view's delegate too. An expired pointer locks to null,
  // which leaves both roles empty.
  setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

void CollectionView::registerCell(const std::string& reuseId, CellFactory factory) {
  mCellFactories[reuseId] = std::move(factory);
}

void CollectionView::registerSupplementaryView(const std::string& kind, const std::string& reuseId,
                                               CellFactory factory) {
  // The newline keeps kind and identifier apart: without it "ab" with "c" and "a" with "bc" would
  // share a key. The pool keys are built the same way.
  mSupplementaryFactories[kind + "\n" + reuseId] = std::move(factory);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& reuseId,
                                                                        IndexPath) {
  auto& pool = mPool["cell\n" + reuseId];
  if (!pool.empty()) {
    // The static cast relies on only cells being filed under a "cell" key, so no supplementary
    // view may be registered with the kind "cell".
    auto v = std::static_pointer_cast<CollectionViewCell>(pool.back());
    pool.pop_back();
    v->prepareForReuse();
    return v;
  }
  auto f = mCellFactories.find(reuseId);
  std::shared_ptr<CollectionViewCell> cell;
  if (f != mCellFactories.end()) cell = std::dynamic_pointer_cast<CollectionViewCell>(f->second());
  // Null here means either no factory under this identifier or a factory whose view is not a cell.
  // The plain cell made instead lets the caller carry on.
  if (!cell) {
    reportUiFault("a grid cell was dequeued under an identifier with no registered cell");
    cell = std::make_shared<CollectionViewCell>();
  }
  // The two stamps tell enqueue which pool the cell goes back to. They are set once, when the cell
  // is made, and a recycled cell still carries them.
  cell->mReuseId = reuseId;
  cell->mKind = "cell";
  return cell;
}

std::shared_ptr<CollectionReusableView> CollectionView::dequeueReusableSupplementaryView(
    const std::string& kind, const std::string& reuseId, IndexPath) {
  auto& pool = mPool[kind + "\n" + reuseId];
  if (!pool.empty()) {
    auto v = pool.back();
    pool.pop_back();
    v->prepareForReuse();
    return v;
  }
  auto f = mSupplementaryFactories.find(kind + "\n" + reuseId);
  std::shared_ptr<CollectionReusableView> v = f != mSupplementaryFactories.end() ? f->second() : nullptr;
  if (!v) {
    reportUiFault("a grid header was dequeued under an identifier with no registered view");
    v = std::make_shared<CollectionReusableView>();
  }
  v->mReuseId = reuseId;
  v->mKind = kind;
  return v;
}

void CollectionView::enqueue(const std::shared_ptr<CollectionReusableView>& v) {
  v->removeFromSuperview();
  // The pooled cell must not carry its highlight to another item. mSelected is left alone, so the
  // item is still selected when it scrolls back in.
  if (auto* c = dynamic_cast<CollectionViewCell*>(v.get())) c->setSelected(false);
  // A view the data source built itself, without dequeuing, has no identifier. It is not pooled
  // and goes away with its last owner.
  if (!v->mReuseId.empty()) mPool[v->mKind + "\n" + v->mReuseId].push_back(v);
}

int CollectionView::numberOfItemsInSection(int section) const {
  if (section < 0 || section >= int(mSections.size())) return 0;
  return mSections[std::size_t(section)].items;
}

// Walks down the sections with y as the running top edge: header, top inset, lines of items,
// bottom inset. The data source is asked for its counts here, and the other methods use the stored
// ones.
void CollectionView::computeLayout() {
  mSections.clear();
  auto ds = mDataSource.lock();
  // Without a data source there are zero sections, so ds is not touched in the loop. Negative
  // counts are taken as zero.
  const int sections = ds ? std::max(0, ds->numberOfSectionsInCollectionView(*this)) : 0;
  const double width = bounds().size.width;
  const FlowLayout& L = mLayout;
  const double available = width - L.sectionInset.left - L.sectionInset.right;
  double y = 0;
  for (int s = 0; s < sections; ++s) {
    Section sec;
    sec.top = y;
    sec.header = {0, y, width, L.headerReferenceSize.height};
    y += L.headerReferenceSize.height + L.sectionInset.top;
    sec.items = std::max(0, ds->collectionViewNumberOfItemsInSection(*this, s));
    // As many items as fit a line at the minimum spacing; the room left is shared between them.
    sec.perLine = std::max(1, int(std::floor((available + L.minimumInteritemSpacing) /
                                             (L.itemSize.width + L.minimumInteritemSpacing))));
    // With 320 available, items 90 wide and a minimum spacing of 10, floor(330 / 100) gives 3 per
    // line, and the 50 left over makes two gaps of 25. A single item per line has no gap, and the
    // case is split off to avoid dividing by zero.
    sec.spacing = sec.perLine > 1 ? (available - sec.perLine * L.itemSize.width) / (sec.perLine - 1) : 0;
    sec.itemsTop = y;
    // Rounds up, so a short last line counts: 7 items at 3 per line give (7 + 2) / 3 = 3 lines,
    // with two line gaps between them.
    const int lines = (sec.items + sec.perLine - 1) / sec.perLine;
    if (lines > 0) y += lines * L.itemSize.height + (lines - 1) * L.minimumLineSpacing;
    y += L.sectionInset.bottom;
    mSections.push_back(sec);
  }
  setContentSize({width, y});
}

void CollectionView::boundsSizeChanged(Size old) {
  ScrollView::boundsSizeChanged(old);
  // Line breaks depend on the width alone, so a change of height needs no new layout here. With no
  // sections yet, layoutSubviews does the first computation.
  if (old.width == bounds().size.width || mSections.empty()) return;
  computeLayout();
  // Cells keep their items; only their frames move.
  for (auto& [ip, cell] : mVisible) cell->setFrame(frameForItemAtIndexPath(ip));
  for (auto& [section, header] : mHeaders) header->setFrame(frameForHeaderInSection(section));
  setNeedsLayout();
}

// An index path outside the current sections or items gets an empty rectangle. Other methods use
// that as their test for whether an item exists, so it must stay empty.
Rect CollectionView::frameForItemAtIndexPath(IndexPath ip) const {
  if (ip.section < 0 || ip.section >= int(mSections.size())) return {};
  const Section& sec = mSections[std::size_t(ip.section)];
  if (ip.row < 0 || ip.row >= sec.items) return {};
  const int line = ip.row / sec.perLine, col = ip.row % sec.perLine;
  const bool last = line == (sec.items - 1) / sec.perLine;
  const RowAlignment align = last ? mLayout.lastRowAlignment : mLayout.commonRowAlignment;
  double left = mLayout.sectionInset.left;
  double spacing = sec.spacing;
  if (align != RowAlignment::Justify) {
    const int inLine = last ? sec.items - line * sec.perLine : sec.perLine;
    spacing = mLayout.minimumInteritemSpacing;
    const double available =
        bounds().size.width - mLayout.sectionInset.left - mLayout.sectionInset.right;
    const double room = available - (inLine * mLayout.itemSize.width + (inLine - 1) * spacing);
    if (align == RowAlignment::Center) left += room / 2;
    if (align == RowAlignment::Right) left += room;
  }
  return {left + col * (mLayout.itemSize.width + spacing),
          sec.itemsTop + line * (mLayout.itemSize.height + mLayout.minimumLineSpacing),
          mLayout.itemSize.width, mLayout.itemSize.height};
}

Rect CollectionView::frameForHeaderInSection(int section) const {
  if (section < 0 || section >= int(mSections.size())) return {};
  return mSections[std::size_t(section)].header;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point p) const {
  for (int s = 0; s < int(mSections.size()); ++s) {
    const Section& sec = mSections[std::size_t(s)];
    // The point lies above this section's items. A point below them passes, but its line number
    // leads to rows past the end, whose frames are empty, and the next section is tried.
    if (p.y < sec.itemsTop) continue;
    const int line = int((p.y - sec.itemsTop) / (mLayout.itemSize.height + mLayout.minimumLineSpacing));
    // Lines may be aligned each their own way: the items of the line are asked one by one.
    for (int col = 0; col < sec.perLine; ++col) {
      IndexPath ip{s, line * sec.perLine + col};
      if (frameForItemAtIndexPath(ip).contains(p)) return ip;
    }
  }
  return std::nullopt;
}

// Old views go to the pool before the new layout, so the coming layout pass can reuse them. The
// selection is dropped without telling the delegate. mFocusItem stays, and its users check whether
// that item still exists.
void CollectionView::reloadData() {
  checkUiThread("CollectionView::reloadData");
  for (auto& [ip, c] : mVisible) enqueue(c);
  mVisible.clear();
  for (auto& [s, h] : mHeaders) enqueue(h);
  mHeaders.clear();
  mSelected.clear();
  computeLayout();
  // The content may have become shorter than the old scroll position, so the offset is brought
  // back into range.
  setContentOffset({contentOffset().x, std::clamp(contentOffset().y, minOffset().y, maxOffset().y)});
  setNeedsLayout();
}

void CollectionView::layoutSubviews() {
  // Covers a grid that has not been measured yet. A data source that reports zero sections is
  // asked again on each pass.
  if (mSections.empty() && !mDataSource.expired()) computeLayout();
  const Rect visible = bounds();
  auto ds = mDataSource.lock();
  // Cells and headers that left the screen (or lost their data source) go back to the pool.
  auto dropHidden = [&](auto& shown, auto frameOf) {
    for (auto it = shown.begin(); it != shown.end();) {
      const Rect f = frameOf(it->first);
      // An empty frame means the item or section no longer exists. The iterator comes from erase,
      // since the erased one is no longer valid.
      if (f.isEmpty() || !f.intersects(visible) || !ds) {
        enqueue(it->second);
        it = shown.erase(it);
      } else {
        ++it;
      }
    }
  };
  dropHidden(mVisible, [this](IndexPath ip) { return frameForItemAtIndexPath(ip); });
  dropHidden(mHeaders, [this](int section) { return frameForHeaderInSection(section); });
  if (!ds) return;
  const double lineHeight = mLayout.itemSize.height + mLayout.minimumLineSpacing;
  for (int s = 0; s < int(mSections.size()); ++s) {
    const Section& sec = mSections[std::size_t(s)];
    Rect hf = sec.header;
    // A header already in mHeaders is kept as it is. A null answer is not remembered, so the data
    // source is asked again on the next pass while the header is in view.
    if (!hf.isEmpty() && hf.intersects(visible) && !mHeaders.count(s)) {
      auto h = ds->collectionViewViewForSupplementaryElementOfKindAtIndexPath(
          *this, kCollectionElementKindSectionHeader, {s, 0});
      if (h) {
        h->setFrame(hf);
        addSubview(h);
        mHeaders[s] = h;
      }
    }
    if (sec.items == 0) continue;
    // With itemsTop 100, a line height of 60 and bounds from 250 to 500, the lines run from
    // floor(150 / 60) = 2 to floor(400 / 60) = 6. A section wholly below the bounds gets a
    // negative last line, and the loop does not run.
    const int firstLine = std::max(0, int(std::floor((visible.minY() - sec.itemsTop) / lineHeight)));
    const int lastLine = int(std::floor((visible.maxY() - sec.itemsTop) / lineHeight));
    for (int line = firstLine; line <= lastLine; ++line) {
      for (int col = 0; col < sec.perLine; ++col) {
        IndexPath ip{s, line * sec.perLine + col};
        if (ip.row >= sec.items) break;
        Rect f = frameForItemAtIndexPath(ip);
        if (!f.intersects(visible)) continue;
        // The reference stays valid while other entries are inserted, but not if this one is
        // erased. The data source must therefore not reload the grid while it is being asked for a
        // cell.
        auto& slot = mVisible[ip];
        if (!slot) {
          auto cell = ds->collectionViewCellForItemAtIndexPath(*this, ip);
          if (!cell) {
            reportUiFault("the grid's data source gave no cell for an item");
            cell = std::make_shared<CollectionViewCell>();
          }
          // mKnown stays set for the cell's lifetime, so a recycled cell is not counted a second
          // time.
          if (!cell->mKnown) {
            cell->mKnown = true;
            ++mCellsMade;
          }
          cell->setSelected(mSelected.count(ip) > 0);
          // Position 0 puts the cell beneath the existing subviews, so a header already there
          // stays above it.
          insertSubview(cell, 0);
          slot = cell;
        }
        slot->setFrame(f);
      }
    }
  }
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(IndexPath ip) const {
  auto it = mVisible.find(ip);
  return it == mVisible.end() ? nullptr : it->second;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* cell) const {
  for (auto& [ip, c] : mVisible) {
    if (c.get() == cell) return ip;
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
  std::vector<std::shared_ptr<CollectionViewCell>> v;
  for (auto& [ip, c] : mVisible) v.push_back(c);
  return v;
}

void CollectionView::scrollToItem(IndexPath ip) {
  Rect f = frameForItemAtIndexPath(ip);
  if (!f.isEmpty()) scrollRectToVisible(f, false);
}

// mSelected is the record and the cell only mirrors it. An item without a cell gets its look from
// layoutSubviews when it scrolls in.
void CollectionView::setSelectedFlag(IndexPath ip, bool on) {
  if (on) mSelected.insert(ip);
  else mSelected.erase(ip);
  if (auto c = cellForItemAtIndexPath(ip)) c->setSelected(on);
}

void CollectionView::selectItemAtIndexPath(IndexPath ip, bool, ScrollPosition) {
  if (frameForItemAtIndexPath(ip).isEmpty()) return;
  if (!allowsMultipleSelection) {
    // Loops over a copy, because setSelectedFlag erases from mSelected.
    for (auto old : std::set(mSelected)) setSelectedFlag(old, false);
  }
  setSelectedFlag(ip, true);
}

void CollectionView::deselectItemAtIndexPath(IndexPath ip, bool) { setSelectedFlag(ip, false); }

void CollectionView::selectItemByUser(IndexPath ip) {
  if (!allowsSelection || frameForItemAtIndexPath(ip).isEmpty()) return;
  // A delegate call may release the last outside owner of the grid, so it holds itself until the
  // method ends. This requires the grid to be owned by a shared_ptr.
  auto keep = shared_from_this();
  auto dg = mDelegate.lock();
  if (mSelected.count(ip)) {
    if (!allowsMultipleSelection) return;
    if (dg && !dg->collectionViewShouldDeselectItemAtIndexPath(*this, ip)) return;
    setSelectedFlag(ip, false);
    if (dg) dg->collectionViewDidDeselectItemAtIndexPath(*this, ip);
    return;
  }
  // Asked before the old selection is cleared, so a refusal leaves the former item selected.
  if (dg && !dg->collectionViewShouldSelectItemAtIndexPath(*this, ip)) return;
  if (!allowsMultipleSelection) {
    for (auto old : std::set(mSelected)) {
      setSelectedFlag(old, false);
      if (dg) dg->collectionViewDidDeselectItemAtIndexPath(*this, old);
    }
  }
  setSelectedFlag(ip, true);
  if (dg) dg->collectionViewDidSelectItemAtIndexPath(*this, ip);
}

void CollectionView::touchesEnded(const Touch& t) {
  // Letting go of the scroll indicator must not count as a tap on the item under it.
  if (draggingIndicator()) {
    ScrollView::touchesEnded(t);
    return;
  }
  if (auto ip = indexPathForItemAtPoint(convertPointFromView(t.location, nullptr))) {
    selectItemByUser(*ip);
  }
}

bool CollectionView::canBecomeFocused() const {
  if (!allowsSelection) return false;
  for (const Section& sec : mSections) {
    if (sec.items > 0) return true;
  }
  return false;
}

void CollectionView::focusChanged(bool focused, bool) {
  // A focused item that still exists is kept. Otherwise the first item in view takes the focus, or
  // none if nothing is in view.
  if (focused && (!mFocusItem || frameForItemAtIndexPath(*mFocusItem).isEmpty())) {
    std::optional<IndexPath> first;
    const Rect visible = bounds();
    for (int s = 0; s < int(mSections.size()) && !first; ++s) {
      for (int i = 0; i < mSections[std::size_t(s)].items; ++i) {
        if (frameForItemAtIndexPath({s, i}).intersects(visible)) {
          first = IndexPath{s, i};
          break;
        }
      }
    }
    mFocusItem = first;
  }
  setNeedsDisplay();
}

Rect CollectionView::focusRingRect() const {
  if (mFocusItem) {
    const Rect r = frameForItemAtIndexPath(*mFocusItem);
    if (!r.isEmpty()) return r.intersection(bounds());
  }
  return bounds();
}

bool CollectionView::keyDown(Key key, unsigned modifiers) {
  // Return and Space that come up from a focused control inside (a section header's "Select
  // all") belong to that control, not to the focused item.
  if ((key == Key::Return || key == Key::Space) && !isFocused()) return false;
  // One flat list, by section and then row, lets a key step cross from one section into the next.
  // The binary search below needs this order to match that of IndexPath.
  std::vector<IndexPath> items;
  for (int s = 0; s < int(mSections.size()); ++s) {
    for (int i = 0; i < mSections[std::size_t(s)].items; ++i) items.push_back({s, i});
  }
  if (items.empty() || modifiers != ModNone) return ScrollView::keyDown(key, modifiers);
  std::size_t at = 0;
  if (mFocusItem) {
    // If the focused item is gone, this lands on the next one that exists, or on the last if there
    // is none after it.
    auto it = std::lower_bound(items.begin(), items.end(), *mFocusItem);
    at =
        std::size_t(std::min<std::ptrdiff_t>(it - items.begin(), std::ptrdiff_t(items.size()) - 1));
  }
  const Section& sec = mSections[std::size_t(items[at].section)];
  const std::size_t line = std::size_t(std::max(1, sec.perLine));
  const double lineHeight = mLayout.itemSize.height + mLayout.minimumLineSpacing;
  // Whole lines that fit the height, at least one: a height of 480 with lines of 60 and 3 items
  // each gives 8 * 3 = 24 items.
  const std::size_t page =
      line *
      std::max<std::size_t>(1, std::size_t(bounds().size.height / std::max(1.0, lineHeight)));
  const std::size_t last = items.size() - 1;
  std::size_t to = at;
  switch (key) {
    case Key::Left:
      to = at > 0 ? at - 1 : 0;
      break;
    case Key::Right:
      to = std::min(last, at + 1);
      break;
    case Key::Up:
      // Up and Down stay put when the step would leave the list, while the page keys stop at its
      // ends. At index 1 with 3 per line, Up stays at 1.
      to = at >= line ? at - line : at;
      break;
    case Key::Down:
      to = at + line <= last ? at + line : at;
      break;
    case Key::PageUp:
      to = at > page ? at - page : 0;
      break;
    case Key::PageDown:
      to = std::min(last, at + page);
      break;
    case Key::Home:
      to = 0;
      break;
    case Key::End:
      to = last;
      break;
    case Key::Space:
    case Key::Return:
      if (!mFocusItem) return false;
      selectItemByUser(*mFocusItem);
      return true;
    default:
      return ScrollView::keyDown(key, modifiers);
  }
  mFocusItem = items[to];
  scrollToItem(*mFocusItem);
  setNeedsDisplay();
  return true;
}

}  // namespace platform::ui
