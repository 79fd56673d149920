// The dead properties of the WebDAV resources (the ones clients set with PROPPATCH), kept
// in a database file of their own outside the served folder, so that they survive restarts
// and are never a file of the folder that a client could list, read or overwrite.
//
// A resource is named by its served path ("/" for the folder itself, "/a/b" below it) and
// remembered together with the identity of the file or folder at that path when its
// properties were set (inode number and birth time). Other programs change the folder too:
// properties whose path now holds another file (deleted and made anew, replaced by a
// rename) are forgotten rather than shown on a file they were never set on; this is checked
// on every read and for every resource at opening. The WebDAV service moves, copies and
// deletes the properties with their resources, folders with every member below.
//
// The properties of one resource are bounded in size (kMaxBytesPerResource, counting
// namespaces, names and values) so that no client can grow the file without limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/web/DavXml.h"

namespace SQLite {
class Database;
}

namespace web::dav {

struct DeadProperty {
  PropertyName name;
  std::string element;  // the whole property element, self-contained XML (see DavXml.h)
};

struct PropertyChange {
  bool remove = false;
  DeadProperty property;  // for a removal only the name counts
};

class DavPropertyStore {
 public:
  static constexpr size_t kMaxBytesPerResource = 64 * 1024;

  // Opens or creates the database `file` for the served folder `root`. None, with *error
  // set, when it cannot be opened.
  static std::unique_ptr<DavPropertyStore> open(const std::filesystem::path& file,
                                                const std::filesystem::path& root,
                                                std::string* error = nullptr);
  ~DavPropertyStore();
  DavPropertyStore(const DavPropertyStore&) = delete;
  DavPropertyStore& operator=(const DavPropertyStore&) = delete;

  // The properties of the resource at the path, by name.
  std::vector<DeadProperty> properties(const std::string& path);

  enum class Outcome { Done, TooLarge, Failed };
  // Applies the changes in order, all or none. TooLarge (with *failing the index of the
  // first change that went past the bound) changes nothing.
  Outcome apply(const std::string& path, const std::vector<PropertyChange>& changes,
                size_t* failing = nullptr);

  // After a folder tree moved from `from` to `to` (which it replaced, if anything was there).
  void moved(const std::string& from, const std::string& to);
  // After `from` was copied to `to` (replacing it); `withMembers` when the members were
  // copied too. Properties go only to resources that exist at the destination.
  void copied(const std::string& from, const std::string& to, bool withMembers);
  // After the resource and everything below it was deleted, or before a new one is made.
  void removed(const std::string& path);

  // The identity of what is at the path now (0 when nothing is), for replaced().
  struct Identity {
    int64_t inode = 0;
    int64_t birth = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity identify(const std::string& path) const;
  // After a write replaced the file at the path with another one (a PUT publishes a new
  // file): its properties stay with the path when they belonged to the file `before`.
  void replaced(const std::string& path, const Identity& before);

 private:
  DavPropertyStore(std::unique_ptr<SQLite::Database> db, std::filesystem::path root);
  void forgetStale();

  std::unique_ptr<SQLite::Database> mDb;
  std::filesystem::path mRoot;
  std::mutex mLock;
};

}  // namespace web::dav
