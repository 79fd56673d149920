// How a screen feeds the paged photo viewer ("preview_photo" and the viewer transitions of the
// transfer screens) and hears of the user's selection toggles. Indexes count the photos the
// data source offers, from 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/image/Image.h"

class BWViewPhotoControllerDatasource {
 public:
  virtual ~BWViewPhotoControllerDatasource() = default;
  // Whether pages carry a selection mark (the select toggle shows).
  virtual bool viewPhotoControllerCanSelectd() = 0;
  virtual uint32_t viewPhotoControllerNumberOfPhoto() = 0;
  virtual std::string viewPhotoControllerTitleForIndex(uint32_t index) = 0;
  // None leaves the page empty.
  virtual std::optional<platform::Image> viewPhotoControllerImageForIndex(uint32_t index) = 0;
  // The same picture made off the main loop: a function the viewer runs on a worker thread
  // (so it must touch no screen and nothing of the data source that the main loop changes).
  // Empty, the default: the viewer asks viewPhotoControllerImageForIndex on the main loop.
  using ImageLoader = std::function<std::optional<platform::Image>()>;
  virtual ImageLoader viewPhotoControllerImageLoaderForIndex(uint32_t index) {
    (void)index;
    return {};
  }
  // The mark of the photo at the index. A data source that keeps no marks answers NO to
  // viewPhotoControllerRespondsToSelectedForIndex: the viewer then never sets its toggle,
  // which shows what the user last made of it.
  virtual bool viewPhotoControllerSelectedForIndex(uint32_t index) {
    (void)index;
    return false;
  }
  virtual bool viewPhotoControllerRespondsToSelectedForIndex() { return true; }
};

class BWViewPhotoControllerDelegate {
 public:
  virtual ~BWViewPhotoControllerDelegate() = default;
  virtual void viewPhotoControllerCurrentIndexChanged(uint32_t index) = 0;
  // The user set or cleared the mark of the photo at the index.
  virtual void viewPhotoControllerIndexSelected(uint32_t index, bool selected) {
    (void)index;
    (void)selected;
  }
};

// What the viewer takes from the screen that opens it, before it appears.
class BWViewPhotoControllerInput {
 public:
  virtual ~BWViewPhotoControllerInput() = default;
  virtual void setDatasource(std::weak_ptr<BWViewPhotoControllerDatasource> datasource) = 0;
  virtual void setDelegate(std::weak_ptr<BWViewPhotoControllerDelegate> delegate) = 0;
  virtual void setCurrentIndex(int32_t index) = 0;
};
