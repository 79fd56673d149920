/*
 * Loads pictures into image views through a replaceable source, with at most one pending request
 * per view. setImageWithUrl cancels the view's earlier request, records a new serial in gPending
 * and starts the fetch. The completion sets the picture only if the entry for that view still
 * carries its serial. The default source sits behind a mutex, while the pending table relies on
 * the main loop instead.
 */
#include "platform/ui/view/RemoteImage.h"

#include <map>
#include <mutex>

#include "platform/ui/view/UiThread.h"

namespace platform::ui {

namespace {

std::mutex gSourceMutex;
std::shared_ptr<ImageSource> gSource;

struct Pending {
  unsigned serial = 0;
  ImageSource::Cancel cancel;
};
// Keyed by view; touched on the main loop only.
std::map<const ImageView*, Pending> gPending;
unsigned gSerial = 0;

}  // namespace

void setDefaultImageSource(std::shared_ptr<ImageSource> source) {
  std::lock_guard lock(gSourceMutex);
  gSource = std::move(source);
}

std::shared_ptr<ImageSource> defaultImageSource() {
  std::lock_guard lock(gSourceMutex);
  return gSource;
}

void cancelImageLoad(const ImageView& view) {
  auto it = gPending.find(&view);
  if (it == gPending.end()) return;
  // The entry is erased before the cancel function runs, so code it reaches finds no request for
  // this view.
  auto cancel = std::move(it->second.cancel);
  gPending.erase(it);
  if (cancel) cancel();
}

void setImageWithUrl(const std::shared_ptr<ImageView>& view, const std::string& address,
                     std::shared_ptr<UiImage> placeholder, std::shared_ptr<ImageSource> source) {
  checkUiThread("setImageWithUrl");
  if (!view) return;
  cancelImageLoad(*view);
  // A null placeholder leaves the picture the view already has.
  if (placeholder) view->setImage(placeholder);
  if (!source) source = defaultImageSource();
  if (!source || address.empty()) return;
  const unsigned serial = ++gSerial;
  const ImageView* key = view.get();
  // Recorded before fetch, since a source may complete inside that call and the completion looks
  // for this entry.
  gPending[key] = Pending{serial, {}};
  std::weak_ptr<ImageView> weak = view;
  auto cancel = source->fetch(address, [weak, key, serial](std::shared_ptr<UiImage> picture) {
    auto it = gPending.find(key);
    // Only the view's latest request may set its picture.
    if (it == gPending.end() || it->second.serial != serial) return;
    gPending.erase(it);
    auto target = weak.lock();
    if (target && picture) target->setImage(std::move(picture));
  });
  // A source that answered at once has already removed the entry.
  if (auto it = gPending.find(key); it != gPending.end() && it->second.serial == serial) {
    it->second.cancel = std::move(cancel);
  }
}

std::size_t pendingImageLoads() { return gPending.size(); }

}  // namespace platform::ui
