// The two protocols between the media picker screen and its pages. A page is a view that
// lists one kind of content and keeps its own selection in the content objects themselves
// (selectedForUi) and in its groups' counts; it tells the screen of every change of its
// selected count as a signed difference (+1, -n), never as the new count, exactly once per
// change, including changes made through selectAll, deselectAll and updateMedia.
//
// Every operation runs on the main loop: the pages' models belong to it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/content/BWContentObject.h"
#include "platform/ui/view/View.h"

class BWBasePickerView;

class BWBasePickerViewDelegate {
 public:
  virtual ~BWBasePickerViewDelegate() = default;
  virtual void pickerViewSelectedNumber(BWBasePickerView& page, int32_t change) = 0;
};

class BWBasePickerView {
 public:
  virtual ~BWBasePickerView() = default;

  // Called each time the page becomes the current page.
  virtual void loadData() = 0;
  virtual bool isLoaded() const = 0;
  // Memory is short: drop what can be rebuilt (thumbnails, caches).
  virtual void freeResouce() = 0;
  virtual void selectAll() = 0;
  virtual void deselectAll() = 0;
  // The object (for an album or folder: its items) had its selection changed elsewhere (the
  // selected-items panel); a page that lists it brings itself in step and reports.
  virtual void updateMedia(const BWContentObjectPtr& media) = 0;
  // What the selected-items panel lists.
  virtual std::vector<BWContentObjectPtr> getSelectedMedias() = 0;
  // What is handed on to be sent. Songs of the music library still need their exported file,
  // which the screen makes in the background afterwards (BWPickerMusicView exportSongs).
  virtual std::vector<BWContentObjectPtr> getSelectedItems() = 0;
  virtual uint32_t numberOfItems() const = 0;
  virtual uint32_t numberOfSelected() const = 0;

  std::weak_ptr<BWBasePickerViewDelegate> delegate;

 protected:
  // Tells the delegate of a change of the page's selected count.
  void reportSelectedNumber(int32_t change) {
    if (auto d = delegate.lock()) d->pickerViewSelectedNumber(*this, change);
  }
};

// The page of a view, when it is one.
inline BWBasePickerView* BWPickerPageOf(platform::ui::View* view) {
  return dynamic_cast<BWBasePickerView*>(view);
}
