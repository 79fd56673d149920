/*
 * Turns trees of containers into JSON and back. Writing starts at toJson or write; writeContainer
 * then descends through mContainers, and writeOwnKeys adds the fields of a folder or category.
 * Reading goes through ContentContainerFactory::create, which picks the class from the type name;
 * the constructor calls readChildren, which calls the factory again for nested containers. A depth
 * handed down in both directions bounds the nesting. Children are written and read only when the
 * container is marked as loaded.
 */
#include "core/container/ContentContainer.h"

#include <mutex>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentJson.h"

namespace sdk::container {

using sdk::content::ContentItemFactory;
using sdk::content::ContentProperties;
using sdk::content::ContentPropertiesPtr;
using sdk::content::ContentType;
namespace wire = sdk::content::wire;

namespace {
const char* const kTag = "ContentContainer";

// The member of an object, or null.
const Json::Value* member(const Json::Value& value, const std::string& key) {
  // jsoncpp's find accepts only objects and null, so any other type is answered here as a missing
  // member.
  if (!value.isObject()) return nullptr;
  return value.find(key.data(), key.data() + key.size());
}
}  // namespace

// ---- ContentContainer ----

ContentContainer::ContentContainer(ContentType type, const ContentPropertiesPtr& properties)
    : ContentContainer(type, kContainerKindOther, properties) {}

ContentContainer::ContentContainer(ContentType type, int32_t kind,
                                   const ContentPropertiesPtr& properties)
    : ContentObject(type, properties), mContainerKind(kind) {}

ContentContainer::ContentContainer(ContentType type, int32_t kind,
                                   const sdk::common::JsonPtr& json, int depth)
    : ContentObject(type, json), mContainerKind(kind) {
  // Runs before the fields of a derived class are initialised, so CFolder and Category read their
  // own keys in their constructor bodies, after this.
  readChildren(sdk::content::jsonOrEmpty(json), depth);
}

ContentContainer::~ContentContainer() = default;

sdk::common::JsonPtr ContentContainer::toJson() {
  auto json = std::make_shared<Json::Value>(Json::objectValue);
  write(json);
  return json;
}

void ContentContainer::write(const sdk::common::JsonPtr& json) {
  if (!json) return;
  // A null target is fine, as jsoncpp turns it into an object at the first key; access by key on
  // an array or a number is an error there.
  if (!json->isNull() && !json->isObject()) {
    LogMgr::warn(kTag, "write: the target is not an object");
    return;
  }
  writeContainer(*json, 0);
}

void ContentContainer::writeOwnKeys(Json::Value& /*json*/) const {}

void ContentContainer::writeContainer(Json::Value& json, int depth) const {
  writeObjectJson(json);
  // The status is read once, so the isloaded flag and the children written below agree even if
  // another thread changes the status meanwhile.
  const bool loaded = getLoadStatus() == kLoadStatusLoaded;
  json["isloaded"] = loaded;
  if (loaded && mItems && !mItems->empty()) {
    Json::Value& items = json["items"];
    items = Json::Value(Json::arrayValue);
    for (const auto& item : *mItems) {
      if (!item) continue;
      sdk::common::JsonPtr itemJson = item->toJson();
      if (itemJson) items.append(*itemJson);
    }
  }
  if (loaded && mContainers && !mContainers->empty()) {
    // Depths 0 to kMaxContainerDepth - 1 are written, the same range the factory accepts when
    // reading. At the limit the key is left out altogether, which bounds the recursion.
    if (depth + 1 >= kMaxContainerDepth) {
      LogMgr::error(kTag, "write: containers nested deeper than %d are left out",
                    kMaxContainerDepth);
    } else {
      Json::Value& containers = json["containers"];
      containers = Json::Value(Json::arrayValue);
      for (const auto& container : *mContainers) {
        if (!container) continue;
        Json::Value child(Json::objectValue);
        // Calls writeContainer and not toJson, which would start again at depth 0 and defeat the
        // limit.
        container->writeContainer(child, depth + 1);
        containers.append(std::move(child));
      }
    }
  }
  // Own keys come last, so a subclass's value replaces one of the same name written above.
  writeOwnKeys(json);
}

void ContentContainer::readChildren(const Json::Value& value, int depth) {
  // A missing flag counts as false. Returning before setChildren leaves the lists and the status
  // as they were, which keeps "not loaded" distinct from "loaded but empty".
  if (!value.isObject() || !wire::getBool(value, "isloaded").value_or(false)) return;
  auto items = std::make_unique<ContentItemList>();
  auto containers = std::make_unique<ContentContainerList>();
  const Json::Value* itemValues = member(value, "items");
  if (itemValues && itemValues->isArray()) {
    for (const Json::Value& element : *itemValues) {
      if (!element.isObject()) continue;
      // The element is copied into a value of its own, so the item does not depend on the lifetime
      // of the parent's JSON. An item the factory refuses is dropped and the rest are still read.
      auto item = ContentItemFactory::create(std::make_shared<Json::Value>(element));
      if (item) items->push_back(std::move(item));
    }
  } else if (itemValues && !itemValues->isNull()) {
    LogMgr::warn(kTag, "member items is not an array; ignored");
  }
  const Json::Value* containerValues = member(value, "containers");
  if (containerValues && containerValues->isArray()) {
    // Tested before the loop, so a long list at the limit gives one warning and not one from the
    // factory for each element.
    if (depth + 1 >= kMaxContainerDepth) {
      LogMgr::warn(kTag, "containers nested deeper than %d are left out", kMaxContainerDepth);
    } else {
      for (const Json::Value& element : *containerValues) {
        auto container =
            ContentContainerFactory::create(std::make_shared<Json::Value>(element), depth + 1);
        if (container) containers->push_back(std::move(container));
      }
    }
  } else if (containerValues && !containerValues->isNull()) {
    LogMgr::warn(kTag, "member containers is not an array; ignored");
  }
  setChildren(std::move(containers), std::move(items));
}

void ContentContainer::setChildren(std::unique_ptr<ContentContainerList> containers,
                                   std::unique_ptr<ContentItemList> items) {
  // Null lists become empty ones, so both pointers are set after this call. The status changes
  // last: on a first load, a thread that sees kLoadStatusLoaded finds the lists already in place.
  mContainers = containers ? std::move(containers) : std::make_unique<ContentContainerList>();
  mItems = items ? std::move(items) : std::make_unique<ContentItemList>();
  setLoadStatus(kLoadStatusLoaded);
}

void ContentContainer::setLoadStatus(int32_t status) {
  std::unique_lock<std::shared_mutex> lock(mStatusLock);
  mLoadStatus = status;
}

int32_t ContentContainer::getLoadStatus() const {
  std::shared_lock<std::shared_mutex> lock(mStatusLock);
  return mLoadStatus;
}

// ---- CFolder ----

CFolder::CFolder(const ContentPropertiesPtr& properties)
    : ContentContainer(sdk::content::CONTENT_TYPE_FILE, kContainerKindFolder, properties) {
  readFolderProperties(sdk::content::propertiesOrEmpty(properties));
}

CFolder::CFolder(const sdk::common::JsonPtr& json, int depth)
    : ContentContainer(sdk::content::CONTENT_TYPE_FILE, kContainerKindFolder, json, depth) {
  readFolderJson(sdk::content::jsonOrEmpty(json));
}

void CFolder::read(const ContentPropertiesPtr& properties) {
  const ContentProperties& map = sdk::content::propertiesOrEmpty(properties);
  // Refreshes the object's and the folder's fields in place; readChildren is not called, so the
  // children are not read again.
  readObjectProperties(map);
  readFolderProperties(map);
}

void CFolder::read(const sdk::common::JsonPtr& json) {
  const Json::Value& value = sdk::content::jsonOrEmpty(json);
  readObjectJson(value);
  readFolderJson(value);
}

namespace {
void splitPaths(const std::wstring& text, std::list<std::wstring>& out) {
  out.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L'?', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}
}  // namespace

void CFolder::readFolderProperties(const ContentProperties& map) {
  using namespace sdk::content;
  mFilePath = map.getWString(KEY_FILE_PATH);
  // An absent flag is reset to false here, whereas readFolderJson leaves the field alone.
  mIsRoot = map.getBool(KEY_IS_ROOT_FOLDER, false);
  mIsVolume = map.getBool(KEY_IS_VOLUME, false);
  mIsFixFile = map.getBool(KEY_IS_FIX_FILE, false);
  if (mIsFixFile) {
    splitPaths(map.getWString(KEY_FIX_FILE_LIST), mFixFiles);
    splitPaths(map.getWString(KEY_FIX_FOLDER_LIST), mFixFolders);
  }
}

void CFolder::readFolderJson(const Json::Value& value) {
  // A member that yields no value keeps the field's present content, so partial JSON changes only
  // what it holds.
  if (auto path = wire::getWString(value, "filepath", wire::kMaxPathBytes)) mFilePath = *path;
  if (auto root = wire::getBool(value, "isroot")) mIsRoot = *root;
  if (auto volume = wire::getBool(value, "isvolume")) mIsVolume = *volume;
}

void CFolder::writeOwnKeys(Json::Value& json) const {
  // The keys match those of readFolderJson and have to change together with them. mIsFixFile and
  // its two lists come from properties alone and are not written.
  json["filepath"] = sdk::common::WStringToString(mFilePath);
  json["isroot"] = mIsRoot;
  json["isvolume"] = mIsVolume;
}

// ---- Category ----

Category::Category(ContentType type, const ContentPropertiesPtr& properties)
    : ContentContainer(type, kContainerKindCategory, properties) {
  const ContentProperties& map = sdk::content::propertiesOrEmpty(properties);
  mCategoryId = map.getWString(sdk::content::KEY_CATEGORY_ID);
  mCategoryPath = map.getWString(sdk::content::KEY_CATEGORY_PATH);
}

Category::Category(ContentType type, const sdk::common::JsonPtr& json, int depth)
    : ContentContainer(type, kContainerKindCategory, json, depth) {
  readCategoryJson(sdk::content::jsonOrEmpty(json));
}

void Category::read(const ContentPropertiesPtr& properties) {
  const ContentProperties& map = sdk::content::propertiesOrEmpty(properties);
  readObjectProperties(map);
  mCategoryId = map.getWString(sdk::content::KEY_CATEGORY_ID);
  mCategoryPath = map.getWString(sdk::content::KEY_CATEGORY_PATH);
}

void Category::read(const sdk::common::JsonPtr& json) {
  const Json::Value& value = sdk::content::jsonOrEmpty(json);
  readObjectJson(value);
  readCategoryJson(value);
}

void Category::readCategoryJson(const Json::Value& value) {
  // The id is cleared when the JSON gives none, while the path below keeps its previous value.
  mCategoryId = wire::getWString(value, sdk::content::KEY_CATEGORY_ID, wire::kMaxPathBytes)
                    .value_or(L"");
  if (auto path = wire::getWString(value, sdk::content::KEY_CATEGORY_PATH, wire::kMaxPathBytes)) {
    mCategoryPath = *path;
  }
}

void Category::writeOwnKeys(Json::Value& json) const {
  json[sdk::content::KEY_CATEGORY_ID] = sdk::common::WStringToString(mCategoryId);
  // An empty path is left out, and readCategoryJson then leaves the reader's path unchanged.
  if (!mCategoryPath.empty()) {
    json[sdk::content::KEY_CATEGORY_PATH] = sdk::common::WStringToString(mCategoryPath);
  }
}

// ---- ContentContainerFactory ----

ContentContainerPtr ContentContainerFactory::create(const sdk::common::JsonPtr& json, int depth) {
  using namespace sdk::content;
  if (!json || !json->isObject()) {
    LogMgr::warn(kTag, "create: the container is not an object");
    return nullptr;
  }
  // readChildren has already tested the depth for nested containers; this covers callers that pass
  // a depth directly.
  if (depth >= kMaxContainerDepth) {
    LogMgr::warn(kTag, "create: containers nested deeper than %d are left out",
                 kMaxContainerDepth);
    return nullptr;
  }
  // A missing type is looked up as an empty name.
  std::string typeName = wire::getString(*json, JSON_TYPE, wire::kMaxTextBytes).value_or("");
  ContentType type = contentTypeFromName(typeName);
  switch (type) {
    case CONTENT_TYPE_FILE: return std::make_shared<CFolder>(json, depth);
    // The three media types share one class, so the type is passed on to tell them apart; CFolder
    // fixes its own.
    case CONTENT_TYPE_MUSIC:
    case CONTENT_TYPE_VIDEO:
    case CONTENT_TYPE_PHOTO: return std::make_shared<Category>(type, json, depth);
    // A refused container comes back as null, which readChildren skips, so one unknown type does
    // not lose its siblings.
    default:
      LogMgr::warn(kTag, "create: no container of type %s", typeName.c_str());
      return nullptr;
  }
}

}  // namespace sdk::container
