/*
 * Holds a group's title, library object, child list and selection count behind one mutex, which
 * every method here takes for its whole body. Getters return copies made under the lock, so a
 * caller can go on using them while another thread changes the group. The mutex is not recursive:
 * a method that holds it must not call another of these methods.
 */
#include "app/content/BWGroup.h"

std::optional<std::string> BWGroup::title() const {
  std::lock_guard lock(mMutex);
  return mTitle;
}

void BWGroup::setTitle(const std::optional<std::string>& title) {
  std::lock_guard lock(mMutex);
  mTitle = title;
}

// The read and the change happen under the node's lock, so check marks toggled from
// several threads never lose a count; the plain accessors stay atomic on their own.
uint32_t BWGroup::increaseSelected() {
  std::lock_guard lock(mMutex);
  uint32_t count = mNumberOfSelected.load() + 1;
  mNumberOfSelected.store(count);
  return count;
}

uint32_t BWGroup::decreaseSelected() {
  std::lock_guard lock(mMutex);
  uint32_t count = mNumberOfSelected.load();
  // The count is unsigned, so one step below 0 would wrap to 4294967295.
  if (count > 0) {
    --count;
    mNumberOfSelected.store(count);
  }
  return count;
}

uint32_t BWGroup::numberOfChildren() const {
  std::lock_guard lock(mMutex);
  return static_cast<uint32_t>(mChildren.size());
}

std::shared_ptr<void> BWGroup::obj() const {
  std::lock_guard lock(mMutex);
  return mObj;
}

void BWGroup::setObj(const std::shared_ptr<void>& obj) {
  std::lock_guard lock(mMutex);
  mObj = obj;
}

std::vector<BWGroup::Child> BWGroup::children() const {
  std::lock_guard lock(mMutex);
  return mChildren;
}

void BWGroup::setChildren(std::vector<Child> children) {
  std::lock_guard lock(mMutex);
  mChildren = std::move(children);
}

void BWGroup::addChild(Child child) {
  std::lock_guard lock(mMutex);
  mChildren.push_back(std::move(child));
}

std::string BWGroup::description() const {
  std::lock_guard lock(mMutex);
  // Reads mChildren directly, since numberOfChildren() would lock mMutex a second time.
  return "BWGroup[" + mTitle.value_or("(null)") +
         ", numberOfChildren=" + std::to_string(mChildren.size()) +
         ", extended=" + (mExtended.load() ? "Yes" : "No") + "]";
}
