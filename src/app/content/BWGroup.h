// A collapsible group of a picker page: photo-library albums with their photos and
// videos, music grouped for its tabs, contacts in sections. The loaders build the trees;
// the pages show them and keep the selection counts up to date from their check marks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class BWGroup;
using BWGroupPtr = std::shared_ptr<BWGroup>;

class BWGroup {
 public:
  // A child entry: a content item or a further group. Held as the common base so one tree
  // can mix both; users cast to the kind they put in.
  using Child = std::shared_ptr<void>;

  BWGroup() = default;
  virtual ~BWGroup() = default;
  BWGroup(const BWGroup&) = delete;
  BWGroup& operator=(const BWGroup&) = delete;

  std::optional<std::string> title() const;
  void setTitle(const std::optional<std::string>& title);

  uint32_t numberOfSelected() const { return mNumberOfSelected.load(); }
  void setNumberOfSelected(uint32_t count) { mNumberOfSelected.store(count); }
  // One more selected child; answers the new count.
  uint32_t increaseSelected();
  // One fewer selected child, never below 0; answers the new count (0 when it was 0).
  uint32_t decreaseSelected();

  uint32_t numberOfChildren() const;
  bool extended() const { return mExtended.load(); }
  void setExtended(bool extended) { mExtended.store(extended); }

  // The library object the group stands for (for a photo-library group, the library's
  // own group object); set by the loader that built the group.
  std::shared_ptr<void> obj() const;
  void setObj(const std::shared_ptr<void>& obj);

  // The children in display order. The loaders fill them before they hand the group on;
  // the copy keeps a reader safe from a later change.
  std::vector<Child> children() const;
  void setChildren(std::vector<Child> children);
  void addChild(Child child);

  std::string description() const;

 private:
  mutable std::mutex mMutex;  // guards the title, obj and children, and the select pair
  std::optional<std::string> mTitle;
  std::atomic<uint32_t> mNumberOfSelected{0};
  std::atomic<bool> mExtended{false};
  std::shared_ptr<void> mObj;
  std::vector<Child> mChildren;
};

// A group of the photo library: adds the library's type of the group (saved photos, album,
// ...), which the photo loader sets and weighs.
class BWAssetGroup : public BWGroup {
 public:
  uint32_t assetsGroupType() const { return mAssetsGroupType.load(); }
  void setAssetsGroupType(uint32_t type) { mAssetsGroupType.store(type); }

 private:
  std::atomic<uint32_t> mAssetsGroupType{0};
};
using BWAssetGroupPtr = std::shared_ptr<BWAssetGroup>;
