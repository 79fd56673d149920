// Named extra values that any content object can carry beside its fields.
#pragma once

#include <any>
#include <map>
#include <string>

namespace sdk::content {

class ContentExtras {
 public:
  ContentExtras() = default;
  virtual ~ContentExtras() = default;
  ContentExtras(const ContentExtras&) = default;
  ContentExtras& operator=(const ContentExtras&) = default;

  bool hasExtra(const std::string& key) const { return mExtras.count(key) != 0; }
  // A copy of the extra, or of the default when there is none.
  std::any getExtra(const std::string& key, const std::any& defaultValue) const {
    auto it = mExtras.find(key);
    return it == mExtras.end() ? defaultValue : it->second;
  }
  // The extra as an int; throws std::bad_any_cast when it holds another type.
  int getExtraInt(const std::string& key, int defaultValue) const {
    return std::any_cast<int>(getExtra(key, defaultValue));
  }
  void setExtra(const std::string& key, std::any value) { mExtras[key] = std::move(value); }

 protected:
  std::map<std::string, std::any> mExtras;
};

}  // namespace sdk::content
