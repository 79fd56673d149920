/*
 * Keeps a store of named values in one JSON object file that several processes may write, and
 * reads them back with conversion between JSON kinds. Getters use lookup, which reads the file
 * again only when its stamp has changed. Changes are recorded per key in mPending and go through
 * commitLocked, which takes the lock file, reads the current content, lays the pending keys over
 * it and replaces the file, so other writers' keys survive. mPending is emptied only after a
 * successful write; until then this object shows the changes and each commit retries them. Methods
 * ending in Locked need mMutex held, and it is taken before the file lock.
 */
#include "platform/defaults/UserDefaults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "platform/files/FileOps.h"
#include "platform/log/PlatformLog.h"
#include "platform/paths/AppHome.h"

namespace platform {

namespace {

constexpr const char* kTag = "UserDefaults";
// A preferences file larger than this is not read (it cannot be ours).
constexpr std::uintmax_t kMaxFileSize = 64u * 1024u * 1024u;

// Temporary files are named ".<file>.<pid>.<n>.<random>.tmp" so that leftovers of a process
// that died in the middle of a write can be recognised and removed.
std::string tempPrefix(const std::filesystem::path& file) {
  return "." + file.filename().string() + ".";
}

// The temporary file lies in the same folder as its target because a rename is atomic only within
// one file system.
std::filesystem::path tempName(const std::filesystem::path& file) {
  return file.parent_path() / (tempPrefix(file) + platform::files::temporaryTag() + ".tmp");
}

// Removes a leftover only when the process named in it no longer exists. For "defaults.json" the
// prefix is ".defaults.json.", so ".defaults.json.1234.0.ab.tmp" leaves "1234.0.ab.tmp" and strtol
// stops at the dot with 1234. A name that does not fit this pattern is left alone.
void removeStaleTemporaries(const std::filesystem::path& file) {
  std::error_code ec;
  const std::string prefix = tempPrefix(file);
  std::filesystem::directory_iterator it(file.parent_path(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0) {
      continue;
    }
    const std::string rest = name.substr(prefix.size());
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (errno != 0 || end == rest.c_str() || *end != '.' || pid <= 0) continue;
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it is gone;
    // EPERM means it runs under another user, so its file stays. Files with our own pid are kept
    // too, since another thread may be writing one right now.
    if (pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// Repeats the call because write may take only part of the data or be interrupted by a signal. On
// false, errno still holds the reason, and writeFile reads it straight away.
bool writeAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The whole text must be used up: "42" gives 42, while "42x" and "" give nothing. errno is cleared
// first because strtoll sets it on overflow but does not reset it on success.
std::optional<std::int64_t> parseWholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// True when the double truncates to a value representable in [lo, hi].
template <typename T>
std::optional<T> truncateDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  // The bounds are powers of two or zero, so the comparisons are exact.
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  // The upper bound is exclusive because the largest 64-bit integer has no exact double: for
  // int64_t, digits is 63 and the bound is 2^63 itself. For uint64_t the lower bound is 0, so -0.5
  // truncates to 0 and passes while -1.0 is refused.
  const double hiExclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (t < lo || t >= hiExclusive) return std::nullopt;
  return static_cast<T>(t);
}

// The lock every writer of the file holds, in any process: a file of its own beside it, since
// the preferences file itself is replaced at each write.
std::filesystem::path lockPathOf(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

// An exclusive lock on the lock file for as long as it lives; nothing when given no path or
// when the file cannot be opened (then the folder cannot be written either).
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    if (path.empty()) return;
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and holding
    // the lock on. O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
    mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (mFd < 0) return;
    // This waits without a time limit. The lock belongs to this one open of the file, so a second
    // FileLock on the same path waits even within the same thread; code that already holds one
    // must not make another.
    while (::flock(mFd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(mFd);
        mFd = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (mFd >= 0) ::close(mFd);  // closing the only descriptor releases the lock
  }
  // A copy would close the same descriptor a second time and could release the lock early.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  explicit operator bool() const { return mFd >= 0; }

 private:
  int mFd = -1;
};

// The object written as the file's whole content: to a temporary file beside it, flushed,
// renamed over it, the folder flushed.
bool writeFile(const std::filesystem::path& file, const std::filesystem::path& folder,
               const Json::Value& values) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::string text;
  try {
    text = Json::writeString(builder, values);
  } catch (const std::exception& e) {
    logWarning(kTag, "cannot encode the store: %s", e.what());
    return false;
  }
  text += '\n';

  const std::filesystem::path temp = tempName(file);
  // O_EXCL refuses a name that already exists, so two writers can never share a temporary file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    logWarning(kTag, "cannot create %s: %s", temp.c_str(), std::strerror(errno));
    return false;
  }
  int failure = 0;
  // The content is flushed before the rename; otherwise a crash could leave the final name
  // pointing at data that never reached the disk. The first error is saved in failure because
  // later calls may overwrite errno.
  if (!writeAll(fd, text) || ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), file.c_str()) != 0) failure = errno;
  if (failure != 0) {
    logWarning(kTag, "cannot write %s: %s", file.c_str(), std::strerror(failure));
    ::unlink(temp.c_str());
    return false;
  }
  // By now the new file is already in place, so a failed folder flush is only logged and the write
  // still counts as done.
  if (std::error_code flushError; !platform::files::syncFolder(folder, &flushError)) {
    logWarning(kTag, "cannot flush the folder of %s: %s", file.c_str(),
               flushError.message().c_str());
  }
  return true;
}

}  // namespace

// Tells whether the file has changed without reading it: a replacement by rename brings another
// inode, an edit in place another size or time. It gives nothing when stat fails, so two looks at
// a missing file compare equal.
std::optional<UserDefaults::Stamp> UserDefaults::stampOf(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  const auto nanoseconds = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return Stamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
               static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
               nanoseconds(status.st_ctim)};
}

// Has three outcomes: no stamp when there is no file to read, a stamp with a problem text when the
// content is unusable, and a stamp with values otherwise. It changes nothing on disk;
// readCurrentLocked decides what happens to a bad file.
UserDefaults::DiskRead UserDefaults::readDisk(const std::filesystem::path& file) {
  DiskRead read;
  // The stamp is taken before the content: a file replaced between the two is read again at
  // the next look, never kept under the stamp of older content.
  read.stamp = stampOf(file);
  if (!read.stamp) return read;

  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  std::string content;
  if (ec) {
    read.problem = "not readable: " + ec.message();
  } else if (status.type() != std::filesystem::file_type::regular) {
    read.problem = "not a regular file";
  } else if (read.stamp->size < 0 || static_cast<std::uintmax_t>(read.stamp->size) > kMaxFileSize) {
    read.problem = "too large";
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      // Gone since the stamp: replaced by a writer, read at the next look.
      if (errno == ENOENT) {
        read.stamp.reset();
        return read;
      }
      read.problem = std::string("cannot be read: ") + std::strerror(errno);
    } else {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      if (in.bad()) read.problem = "read error";
      content = buffer.str();
    }
  }
  if (!read.problem.empty()) return read;

  Json::CharReaderBuilder builder;
  // Bounds the nesting depth. The reader reports deeper nesting by an exception and not by
  // returning false, which is why the parse stands in a try block.
  builder["stackLimit"] = 256;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(content.data(), content.data() + content.size(), &root, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!parsed) {
    read.problem = "not valid JSON";
  } else if (!root.isObject()) {
    read.problem = "not a JSON object";
  } else {
    read.values = std::move(root);
  }
  return read;
}

// An entry without a value stands for a removal, so a deletion that could not be written is
// replayed just like an assignment. Keys that are not pending keep what the file says.
void UserDefaults::applyPending(Json::Value& values, const Pending& pending) {
  for (const auto& [key, value] : pending) {
    if (value) {
      values[key] = *value;
    } else {
      values.removeMember(key);
    }
  }
}

// The first read happens here, so a damaged file is found and set aside when the store is made and
// not at the first lookup.
UserDefaults::UserDefaults(std::filesystem::path file) : mPath(std::move(file)) {
  removeStaleTemporaries(mPath);
  std::lock_guard<std::mutex> lock(mMutex);
  refreshLocked();
}

// The path is worked out at each call and selects the store, so callers with the same path share
// one object and with it one mutex and one set of pending changes.
UserDefaults& UserDefaults::standard() {
  static std::mutex registryMutex;
  // Stores are never destroyed, so references handed out stay valid for the whole process.
  static auto* registry = new std::map<std::filesystem::path, std::unique_ptr<UserDefaults>>();
  const std::filesystem::path file = AppHome::preferences() / "defaults.json";
  std::lock_guard<std::mutex> lock(registryMutex);
  auto& slot = (*registry)[file];
  if (!slot) slot = std::make_unique<UserDefaults>(file);
  return *slot;
}

void UserDefaults::refreshLocked() const {
  // In the usual case a lookup costs one stat call. mRead is needed beside the stamp because an
  // empty stamp also stands for a missing file and would match before anything was read.
  if (mRead && stampOf(mPath) == mStamp) return;
  std::optional<Stamp> stamp;
  Json::Value values = readCurrentLocked(false, stamp);
  applyPending(values, mPending);
  mValues = std::move(values);
  mStamp = stamp;
  mRead = true;
}

Json::Value UserDefaults::readCurrentLocked(bool fileLocked, std::optional<Stamp>& stamp) const {
  DiskRead disk = readDisk(mPath);
  stamp = disk.stamp;
  if (disk.problem.empty()) return std::move(disk.values);

  // Set aside under the lock, and only the file that was read: a writer may have put a good
  // file in its place since.
  FileLock held(fileLocked ? std::filesystem::path() : lockPathOf(mPath));
  // The file changed while we waited for the lock, so the verdict on it is out of date and it is
  // read anew. held is still alive during the nested call, which is therefore told not to lock
  // again.
  if (stampOf(mPath) != disk.stamp) return readCurrentLocked(fileLocked || held, stamp);
  // After the rename there is no file, and an empty stamp matches that, so the next refresh does
  // not read again.
  stamp.reset();
  std::filesystem::path aside = mPath;
  aside += ".corrupt";
  std::error_code ec;
  std::filesystem::rename(mPath, aside, ec);
  if (ec) {
    logWarning(kTag, "%s is %s; starting empty (could not keep it aside: %s)", mPath.c_str(),
               disk.problem.c_str(), ec.message().c_str());
    // Still there: read as empty until it is replaced.
    stamp = disk.stamp;
  } else {
    logWarning(kTag, "%s is %s; starting empty, the file is kept as %s", mPath.c_str(),
               disk.problem.c_str(), aside.c_str());
  }
  return Json::Value(Json::objectValue);
}

bool UserDefaults::commitLocked(const std::function<void(Json::Value&)>& edit) {
  // A bare file name has an empty parent path; "." gives the calls below a folder they can open.
  const std::filesystem::path folder = mPath.parent_path().empty() ? "." : mPath.parent_path();
  std::error_code ec;
  // The folder must exist before the lock is taken, because the lock file is created in it.
  std::filesystem::create_directories(folder, ec);
  // Every writer of the file holds this while it reads, changes and replaces the file. When
  // it cannot be had (the folder cannot be written), neither can the file: the write below
  // says why.
  const FileLock held(lockPathOf(mPath));
  std::optional<Stamp> stamp;
  // Reading again under the lock is what keeps other processes' changes: if another writer has set
  // key A since our last look and we set B, the file written here has both.
  Json::Value values = readCurrentLocked(static_cast<bool>(held), stamp);
  applyPending(values, mPending);
  if (edit) edit(values);
  // Memory is updated before the write, so after a failure readers of this object still see the
  // change. The stamp is that of the file just read, and a later refresh replays mPending over any
  // newer content.
  mValues = values;
  mStamp = stamp;
  mRead = true;
  if (!writeFile(mPath, folder, values)) return false;
  mPending.clear();
  // The stamp is taken again while the file lock is held, so the next lookup recognises our own
  // write and does not read it back.
  mStamp = stampOf(mPath);
  return true;
}

// The change is recorded before the commit, so false means it has not been written but stays
// pending for the next commit. No value means removal.
bool UserDefaults::store(const std::string& key, std::optional<Json::Value> value) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPending[key] = std::move(value);
  return commitLocked();
}

// Reads, changes and writes one key under the file lock, so two processes adding 1 to the same
// counter do not lose a step. The callback runs with mMutex held and must not call this store. It
// gets a null pointer when the key is absent, and returning nothing removes the key.
bool UserDefaults::update(const std::string& key, const Change& change) {
  std::lock_guard<std::mutex> lock(mMutex);
  return commitLocked([&](Json::Value& values) {
    std::optional<Json::Value> next = change(values.find(key.data(), key.data() + key.size()));
    if (next) {
      values[key] = *next;
    } else {
      values.removeMember(key);
    }
    // The result is recorded, not the callback, so a retry after a failed write assigns this value
    // and does not run the change twice. The move comes last because next is still read above.
    mPending[key] = std::move(next);
  });
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mPending.empty()) return true;
  return commitLocked();
}

bool UserDefaults::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mMutex);
  refreshLocked();
  // Removing an absent key needs no write, unless older changes are still waiting; then the commit
  // goes ahead and carries them along.
  if (!mValues.isMember(key) && mPending.empty()) return true;
  mPending[key] = std::nullopt;
  return commitLocked();
}

// A key that holds a JSON null counts as present here; only remove, or an update that returns
// nothing, takes a key away.
bool UserDefaults::contains(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  refreshLocked();
  return mValues.isMember(key);
}

std::vector<std::string> UserDefaults::keys() const {
  std::lock_guard<std::mutex> lock(mMutex);
  refreshLocked();
  return mValues.getMemberNames();
}

// Returns a copy, since mValues may be replaced by another thread as soon as the mutex is
// released.
std::optional<Json::Value> UserDefaults::lookup(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  refreshLocked();
  const Json::Value* found = mValues.find(key.data(), key.data() + key.size());
  if (!found) return std::nullopt;
  return *found;
}

std::optional<std::string> UserDefaults::getString(const std::string& key) const {
  const auto v = lookup(key);
  if (!v || !v->isString()) return std::nullopt;
  return v->asString();
}

std::optional<std::int64_t> UserDefaults::getInt(const std::string& key) const {
  const auto v = lookup(key);
  return v ? intOf(*v) : std::nullopt;
}

// Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2. A whole number of 2^63 or more
// fails isInt64 and is then refused by the range check in truncateDouble. Null, arrays and objects
// give nothing.
std::optional<std::int64_t> UserDefaults::intOf(const Json::Value& value) {
  const Json::Value* v = &value;
  if (v->isInt64()) return v->asInt64();
  if (v->isDouble()) return truncateDouble<std::int64_t>(v->asDouble());
  if (v->isBool()) return v->asBool() ? 1 : 0;
  if (v->isString()) return parseWholeNumber(v->asString());
  return std::nullopt;
}

std::optional<std::uint64_t> UserDefaults::getUInt64(const std::string& key) const {
  const auto v = lookup(key);
  return v ? uint64Of(*v) : std::nullopt;
}

std::optional<std::uint64_t> UserDefaults::uint64Of(const Json::Value& value) {
  const Json::Value* v = &value;
  if (v->isUInt64()) return v->asUInt64();
  if (v->isIntegral()) return std::nullopt;  // a negative whole number
  if (v->isDouble()) return truncateDouble<std::uint64_t>(v->asDouble());
  if (v->isBool()) return v->asBool() ? 1u : 0u;
  if (v->isString()) {
    const std::string text = v->asString();
    // strtoull accepts a minus sign and wraps around, turning "-1" into 18446744073709551615, so
    // text that begins with one is refused first.
    if (text.empty() || text[0] == '-') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<double> UserDefaults::getDouble(const std::string& key) const {
  const auto v = lookup(key);
  if (!v) return std::nullopt;
  if (v->isNumeric() && !v->isBool()) return v->asDouble();
  if (v->isBool()) return v->asBool() ? 1.0 : 0.0;
  if (v->isString()) {
    const std::string text = v->asString();
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // The finite check refuses "inf" and "nan", which strtod accepts, and "1e999", which overflows
    // to infinity.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::optional<bool> UserDefaults::getBool(const std::string& key) const {
  const auto v = lookup(key);
  if (!v) return std::nullopt;
  if (v->isBool()) return v->asBool();
  if (v->isNumeric()) return v->asDouble() != 0.0;
  if (v->isString()) {
    const std::string text = v->asString();
    // The words must match exactly, so "TRUE" gives nothing. Other text counts only as a whole
    // number: "0" is false, "2" is true and "0.5" gives nothing.
    if (text == "true" || text == "YES" || text == "yes") return true;
    if (text == "false" || text == "NO" || text == "no") return false;
    if (const auto n = parseWholeNumber(text)) return *n != 0;
  }
  return std::nullopt;
}

std::optional<UserDefaults::StringList> UserDefaults::getStringList(const std::string& key) const {
  const auto v = lookup(key);
  if (!v || !v->isArray()) return std::nullopt;
  StringList list;
  list.reserve(v->size());
  for (const auto& element : *v) {
    // One element that is not a string makes the whole list unreadable, so callers never get a
    // shortened list. An empty array gives an empty list, not nothing.
    if (!element.isString()) return std::nullopt;
    list.push_back(element.asString());
  }
  return list;
}

std::optional<Json::Value> UserDefaults::getJson(const std::string& key) const {
  return lookup(key);
}

std::optional<UserDefaults::Date> UserDefaults::getDate(const std::string& key) const {
  const auto text = getString(key);
  if (!text) return std::nullopt;
  return parseDate(*text);
}

std::string UserDefaults::stringValue(const std::string& key, const std::string& fallback) const {
  return getString(key).value_or(fallback);
}
std::int64_t UserDefaults::intValue(const std::string& key, std::int64_t fallback) const {
  return getInt(key).value_or(fallback);
}
std::uint64_t UserDefaults::uint64Value(const std::string& key, std::uint64_t fallback) const {
  return getUInt64(key).value_or(fallback);
}
bool UserDefaults::boolValue(const std::string& key, bool fallback) const {
  return getBool(key).value_or(fallback);
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
  return store(key, Json::Value(value));
}
bool UserDefaults::setInt(const std::string& key, std::int64_t value) {
  return store(key, Json::Value(static_cast<Json::Int64>(value)));
}
bool UserDefaults::setUInt64(const std::string& key, std::uint64_t value) {
  return store(key, Json::Value(static_cast<Json::UInt64>(value)));
}
bool UserDefaults::setDouble(const std::string& key, double value) {
  // JSON has no form for infinity or NaN. The value is refused before store is called, so nothing
  // becomes pending and the old value stays.
  if (!std::isfinite(value)) {
    logWarning(kTag, "refusing a non-finite number for \"%s\"", key.c_str());
    return false;
  }
  return store(key, Json::Value(value));
}
bool UserDefaults::setBool(const std::string& key, bool value) {
  return store(key, Json::Value(value));
}
bool UserDefaults::setStringList(const std::string& key, const StringList& value) {
  Json::Value array(Json::arrayValue);
  for (const auto& s : value) array.append(Json::Value(s));
  return store(key, std::move(array));
}
bool UserDefaults::setJson(const std::string& key, const Json::Value& value) {
  return store(key, value);
}
bool UserDefaults::setDate(const std::string& key, Date value) {
  return store(key, Json::Value(formatDate(value)));
}

std::string UserDefaults::formatDate(Date value) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(value.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder. One
  // nanosecond before 1970 gives secs 0 and frac -1, which become -1 and 999999999, written as
  // "1969-12-31T23:59:59.999999999Z".
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(frac));
  return buffer;
}

std::optional<UserDefaults::Date> UserDefaults::parseDate(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char fraction[16] = {0};
  int consumed = 0;
  // %n is not counted among the seven conversions and is reached only after the "Z" has matched.
  // Without the "Z", consumed stays 0 and the size comparison fails; text after the "Z" fails it
  // as well.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%9[0-9]Z%n", &year, &month, &day, &hour,
                  &minute, &second, fraction, &consumed) != 7 ||
      static_cast<std::size_t>(consumed) != text.size()) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
      hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  std::string digits(fraction);
  // The digits are a decimal fraction, so they are filled up on the right: ".5" becomes 500000000
  // nanoseconds, not 5.
  digits.resize(9, '0');
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, matching gmtime_r in formatDate, and carries a second of 60
  // into the next minute.
  const std::time_t secs = ::timegm(&tm);
  using namespace std::chrono;
  // A time of the system clock reaches only so far from 1970 (about 292 years in
  // nanoseconds): a date past that is no time this store wrote, and would overflow.
  constexpr auto kReach = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  // The one second taken off kReach leaves room for the fraction added below. With nanosecond
  // ticks the clock ends at about 9223372036.85 seconds, so the largest sum let through,
  // 9223372035.999999999, still fits.
  if (secs > kReach || secs < -kReach) return std::nullopt;
  return Date(duration_cast<system_clock::duration>(seconds(secs) +
                                                    nanoseconds(std::stoll(digits))));
}

}  // namespace platform
