/*
 * Turns a folder of pictures and videos into groups of assets whose ids survive renames and edits
 * in place, by keeping one row per file in an SQLite index. A scan reads the index, walks the
 * folder while helper threads read EXIF dates, matches files to rows, reads what changed, writes
 * the index and builds the groups; each step needs the ones before it. Look-ups by id or URL
 * answer from the index, and openAsset opens the file itself. A watcher thread follows the folder
 * with inotify, passes renames on to the index and reports bursts of changes.
 */
#include "platform/photos/PhotoLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/log/PlatformLog.h"
#include "platform/media/MediaProbe.h"
#include "platform/photos/ExifDate.h"
#include "platform/photos/PhotoLibraryFiles.h"

namespace fs = std::filesystem;

namespace platform::photos {

namespace {

constexpr const char* kTag = "PhotoLibrary";
constexpr const char* kSavedPhotosName = "Saved Photos";
constexpr const char* kSavedPhotosId = "saved-photos";
// An album is identified by the name of its top folder: "Trip" becomes "album:Trip", so a renamed
// folder gives an album with another id.
constexpr const char* kAlbumIdPrefix = "album:";
// A deeper tree is not walked further (a pathological or hostile layout).
constexpr int kMaxDepth = 64;

// This also drops "." and "..", which readdir reports; without it the walk would descend into the
// folder itself and its parent.
bool isHiddenName(const char* name) { return name[0] == '.'; }

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, and a char above 127 may be negative,
  // hence the cast.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Whether the real location is the root itself or below it.
bool insideRoot(const fs::path& real, const fs::path& realRoot) {
  const std::string r = realRoot.string();
  const std::string p = real.string();
  // The character after the shared prefix must be a slash, so with the root /home/u/Pictures the
  // path /home/u/Pictures2/a.jpg is refused. The root itself is refused too, being no longer than
  // r.
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

// Turns "%4A" into "J". A percent sign without two hex digits after it is kept as it stands, so
// decoding does not fail.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// One file as the walk finds it.
struct PhotoLibrary::Row {
  std::string id;
  std::string path;
  int64_t dev = 0;
  int64_t ino = 0;
  int64_t size = 0;
  int64_t mtime = 0;
  // 0 stands for unknown, and matchIndex then leaves the birth time out of its comparison.
  int64_t birth = 0;
  // Seconds since 1970: the EXIF date where one was read, otherwise the file's modification time.
  double date = 0;
  // In seconds, for videos; it stays 0 for photos and for a video whose length could not be read.
  double duration = 0;
  bool known = false;  // the index held the row before this scan
  bool changed = false;
};

// The rows the last complete scan left in the index, kept so that the next one can skip the query.
// They hold only while root, dataVersion and generation all still agree, which readIndex checks.
struct PhotoLibrary::RowCache {
  std::string root;
  int64_t dataVersion = 0;
  uint64_t generation = 0;
  std::unordered_map<std::string, Row> rows;
};

std::string Asset::name() const {
  const auto slash = relativePath.rfind('/');
  return slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

// Upper case, as the asset URL carries it: "Trip/a.jpg" gives "JPG". A name without a dot gives an
// empty string.
std::string Asset::ext() const {
  const std::string n = name();
  const auto dot = n.rfind('.');
  return dot == std::string::npos ? std::string() : upper(n.substr(dot + 1));
}

std::string Asset::url() const { return assetURL(id, ext()); }

// Nothing is escaped here: ids are hex digits, and an indexed file's extension is one of the plain
// ones in the kinds table.
std::string assetURL(const std::string& id, const std::string& ext) {
  return "assets-library://asset/asset." + ext + "?id=" + id + "&ext=" + ext;
}

// Takes the id and ext values out of the query and ignores the part before the question mark apart
// from the scheme, which may be in either case. Both keys must be present, in any order; their
// values are not checked here, so an empty id is still returned and is left to isAssetId to
// refuse.
std::optional<AssetURLParts> parseAssetURL(const std::string& url) {
  static const std::string kScheme = "assets-library://";
  if (url.size() > 4096) return std::nullopt;
  if (url.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return std::nullopt;
  }
  const auto q = url.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::optional<std::string> id;
  std::optional<std::string> ext;
  std::size_t start = q + 1;
  // A trailing "&" leaves start equal to the size, where substr still gives an empty pair. After
  // the last pair start is size + 1, which ends the loop.
  while (start <= url.size()) {
    auto end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(start, end - start);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) {
      const std::string key = pair.substr(0, eq);
      const std::string value = percentDecode(pair.substr(eq + 1));
      // The first occurrence of a key wins; later ones are ignored.
      if (key == "id" && !id) id = value;
      if (key == "ext" && !ext) ext = value;
    }
    start = end + 1;
  }
  if (!id || !ext) return std::nullopt;
  return AssetURLParts{*id, *ext};
}

// The form newId makes, 16 hex digits, though lower case passes as well.
bool isAssetId(const std::string& id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// Only the first folder counts: "a.jpg" belongs to Saved Photos, while "Trip/a.jpg" and "Trip/Day
// 1/b.jpg" both belong to the album "Trip".
std::pair<uint32_t, std::string> PhotoLibrary::groupOfPath(const std::string& relativePath) {
  const auto slash = relativePath.find('/');
  if (slash == std::string::npos) return {kGroupSavedPhotos, kSavedPhotosName};
  return {kGroupAlbum, relativePath.substr(0, slash)};
}

PhotoLibrary::PhotoLibrary(fs::path root, fs::path indexDatabase, fs::path movedFrom)
    : mRoot(std::move(root)),
      mIndexPath(std::move(indexDatabase)),
      mMovedFrom(std::move(movedFrom)) {
  openIndex();
}

// The watcher thread uses this object's members, so it must be joined before they are destroyed.
PhotoLibrary::~PhotoLibrary() { stopWatching(); }

std::string PhotoLibrary::newId() {
  // One generator per thread, since the engine may not be shared without a lock. The ids are
  // random and not checked here; writeIndex handles one that is already taken.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(generator()));
  return text;
}

namespace {

// Reads EXIF dates on two threads while the walk goes on: the walk hands over each photo
// whose content the index does not know yet, and the readers open it relative to its
// folder (a file then costs no lookup of the folders above it). Reading a date is mostly
// the kernel's work of opening and reading the file, so it overlaps well with the walk.
class ExifReaders {
 public:
  explicit ExifReaders(fs::path root) : mRoot(std::move(root)) {}
  // A walk that is stopped early ends here: jobs not yet begun are dropped, and the threads are
  // joined before the queue they use goes away.
  ~ExifReaders() { finish(true); }
  ExifReaders(const ExifReaders&) = delete;
  ExifReaders& operator=(const ExifReaders&) = delete;

  // Queues the file at this path below the root, for the found file of this index.
  void add(std::size_t index, const std::string& relativePath) {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mJobs.push_back({index, relativePath, std::nullopt});
    }
    // The first job starts the threads, so a scan that finds nothing new creates none.
    if (!mStarted) start();
    mWake.notify_one();
  }

  // Waits until every queued file is read (abandon: drops those not begun) and gives the
  // dates by index; read[i] tells which files were read.
  void finish(bool abandon, std::vector<std::optional<double>>* dates = nullptr,
              std::vector<bool>* read = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mDone = true;
      mAbandon = mAbandon || abandon;
    }
    mWake.notify_all();
    // The readers store job.date without holding mLock. Joining them first is what makes the dates
    // fit to read below.
    for (auto& thread : mThreads) {
      if (thread.joinable()) thread.join();
    }
    mThreads.clear();
    if (mAbandon || !dates) return;
    // Without threads (none could be made) the queue is read here.
    readQueue();
    // Both vectors must already have an element for each found file, as they are written by index.
    for (const Job& job : mJobs) {
      (*dates)[job.index] = job.date;
      // Set even when no date was found, so the file is not opened a second time for it.
      if (read) (*read)[job.index] = true;
    }
  }

 private:
  struct Job {
    std::size_t index;
    std::string path;
    std::optional<double> date;
  };

  void start() {
    // Set before the attempt, so a failure is not retried for each photo. If only one thread could
    // be made, it serves the queue alone.
    mStarted = true;
    try {
      for (int i = 0; i < 2; ++i) mThreads.emplace_back([this] { readQueue(); });
    } catch (const std::system_error& e) {
      logWarning(kTag, "EXIF dates are read without helper threads: %s", e.what());
    }
  }

  // Takes queued files until the walk is done and the queue empty (or the scan abandoned).
  void readQueue() {
    std::string folder;
    int folderFd = -1;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mLock);
        // Waiting jobs are taken even after mDone is set, so the end of the walk still drains the
        // queue; only mAbandon leaves jobs behind.
        mWake.wait(lock, [this] { return mAbandon || mNext < mJobs.size() || mDone; });
        if (mAbandon || mNext >= mJobs.size()) break;
        // A deque keeps its elements in place as the walk appends.
        job = &mJobs[mNext++];
      }
      const std::size_t slash = job->path.rfind('/');
      const std::string dir = slash == std::string::npos ? std::string() : job->path.substr(0, slash);
      // The walk queues the files of one folder one after another, so the open descriptor usually
      // serves the next file as well. A folder that failed to open is tried again for its next
      // file.
      if (folderFd < 0 || dir != folder) {
        if (folderFd >= 0) ::close(folderFd);
        const fs::path dirPath = dir.empty() ? mRoot : mRoot / dir;
        folderFd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        folder = dir;
      }
      // The job keeps an empty date, and readChangedFiles falls back on the modification time.
      if (folderFd < 0) continue;
      const char* name = job->path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
      job->date = exifDateTimeOriginalAt(folderFd, name);
    }
    if (folderFd >= 0) ::close(folderFd);
  }

  const fs::path mRoot;
  std::mutex mLock;  // guards the queue's length, mNext and the flags
  std::condition_variable mWake;
  std::deque<Job> mJobs;
  std::size_t mNext = 0;  // the first job no reader has taken
  bool mDone = false;
  bool mAbandon = false;
  bool mStarted = false;  // the walk's thread only
  std::vector<std::thread> mThreads;
};

// Only JPEG and TIFF files are searched for an EXIF date; other photos, such as PNG or HEIC, are
// dated by their modification time. The strings must match those in the kinds table.
bool readsExifDate(const AssetFileKind& kind) {
  return kind.kind == AssetKind::Photo && (kind.uti == "public.jpeg" || kind.uti == "public.tiff");
}

}  // namespace

// What one scan found and decided, handed from step to step.
struct PhotoLibrary::Scan {
  struct Found {
    std::string path;
    // For a link, this describes the file it leads to.
    struct stat st;
    int64_t birth;
    AssetFileKind kind;
  };

  fs::path realRoot;
  // The root's canonical path as text. It selects this library's rows in the index, and the
  // look-ups build the same key, so both must resolve the root in the same way.
  std::string rootKey;
  // What the index holds for this library, by path.
  std::unordered_map<std::string, Row> byPath;
  int64_t dataVersion = 0;
  // mGeneration as it was when the index was read.
  uint64_t generation = 0;
  // The files the walk found, and for each: its EXIF date (when read during the walk), its
  // row (matched to the index or new) and whether it matched one.
  std::vector<Found> found;
  // found, taken, dateRead, rows and matched run in parallel: index i means the same file in each
  // of them.
  std::vector<std::optional<double>> taken;
  std::vector<bool> dateRead;
  std::vector<Row> rows;
  std::vector<bool> matched;
  // Ids already given to a found file. A row is used once, so two hard links to one file do not
  // end up with the same id.
  std::set<std::string> usedIds;
};

// Gives nullopt, never a partial list, when the root cannot be read, the index fails or stop
// answers true. mScanLock is held throughout, so scans run one after another; mIndexLock is taken
// only around database work, so look-ups can be answered while files are walked and read.
std::optional<std::vector<AssetGroup>> PhotoLibrary::scan(const std::function<bool()>& stop) {
  std::lock_guard<std::mutex> scanning(mScanLock);
  Scan scan;
  std::error_code ec;
  scan.realRoot = fs::canonical(mRoot, ec);
  if (ec || !fs::is_directory(scan.realRoot, ec)) {
    // A fresh account has no Pictures folder yet: nothing is wrong then.
    if (ec == std::errc::no_such_file_or_directory) {
      logDebug(kTag, "library folder %s does not exist", mRoot.c_str());
    } else {
      logWarning(kTag, "library folder %s cannot be read", mRoot.c_str());
    }
    return std::nullopt;
  }
  scan.rootKey = scan.realRoot.string();
  if (!readIndex(scan) || !walkLibrary(scan, stop)) return std::nullopt;
  matchIndex(scan);
  if (!readChangedFiles(scan, stop) || !writeIndex(scan)) return std::nullopt;
  keepRows(scan);
  return groupsOf(scan);
}

bool PhotoLibrary::readIndex(Scan& scan) {
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return false;
  scan.generation = mGeneration;
  // The cache is taken out whatever happens next. A scan that then stops or fails leaves none
  // behind, and the following one reads the database again.
  std::unique_ptr<RowCache> cache = std::move(mRowCache);
  try {
    // SQLite changes data_version when another connection has written to the database, but not for
    // this connection's own writes. Those are covered by mGeneration for renames and by the rows
    // keepRows stores for scans.
    scan.dataVersion = mDb->execAndGet("PRAGMA data_version").getInt64();
    if (cache && cache->root == scan.rootKey && cache->dataVersion == scan.dataVersion &&
        cache->generation == scan.generation) {
      scan.byPath = std::move(cache->rows);
      return true;
    }
    SQLite::Statement q(*mDb,
                        "SELECT id, path, dev, ino, size, mtime, date, duration, birth FROM "
                        "photo_asset WHERE root = ? AND gone = 0");
    q.bind(1, scan.rootKey);
    while (q.executeStep()) {
      Row row;
      row.id = q.getColumn(0).getString();
      row.path = q.getColumn(1).getString();
      row.dev = q.getColumn(2).getInt64();
      row.ino = q.getColumn(3).getInt64();
      row.size = q.getColumn(4).getInt64();
      row.mtime = q.getColumn(5).getInt64();
      row.date = q.getColumn(6).getDouble();
      row.duration = q.getColumn(7).getDouble();
      row.birth = q.getColumn(8).getInt64();
      row.known = true;
      scan.byPath[row.path] = row;
    }
  } catch (const std::exception& e) {
    logWarning(kTag, "index read failed: %s", e.what());
    return false;
  }
  return true;
}

bool PhotoLibrary::walkLibrary(Scan& scan, const std::function<bool()>& stop) {
  const fs::path& realRoot = scan.realRoot;
  std::vector<Scan::Found>& found = scan.found;
  bool stopped = false;
  ExifReaders exifReaders(realRoot);

  // Walks one folder; depth 0 is the root, whose subfolders are albums.
  std::function<void(const std::string&, int)> walk = [&](const std::string& rel, int depth) {
    if (stopped || depth > kMaxDepth) return;
    const fs::path dirPath = rel.empty() ? realRoot : realRoot / rel;
    // O_NOFOLLOW keeps the walk out when a link has taken the folder's place since it was listed.
    // A folder that cannot be opened is left out without failing the scan.
    const int dfd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return;
    // On success the stream owns dfd and closedir closes it; on failure the descriptor is still
    // this function's to close.
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      ::close(dfd);
      return;
    }
    // Subfolders are visited only after this folder is closed, so a deep tree does not hold one
    // open descriptor per level.
    std::vector<std::string> subfolders;
    while (struct dirent* entry = ::readdir(dir)) {
      if (stop && stop()) {
        stopped = true;
        break;
      }
      const char* name = entry->d_name;
      if (isHiddenName(name)) continue;
      const std::string childRel = rel.empty() ? std::string(name) : rel + "/" + name;
      if (!g_utf8_validate(name, -1, nullptr)) {
        logWarning(kTag, "skipped a name that is not UTF-8 in %s", dirPath.c_str());
        continue;
      }
      struct stat st {};
      int64_t birth = 0;
      if (!statWithBirth(dfd, name, AT_SYMLINK_NOFOLLOW, &st, &birth)) continue;
      if (S_ISDIR(st.st_mode)) {
        subfolders.push_back(childRel);
        continue;
      }
      auto kind = assetFileKind(name);
      if (!kind) continue;
      if (S_ISLNK(st.st_mode)) {
        // A link counts only when it leads to a regular file inside the library; a
        // link to a folder is never followed.
        std::error_code linkEc;
        // The link's full target is resolved and must lie below the root. The stat that follows
        // replaces the link's own data, so size and mtime are those of the target.
        const fs::path target = fs::canonical(dirPath / name, linkEc);
        if (linkEc || !insideRoot(target, realRoot) ||
            !statWithBirth(AT_FDCWD, target.c_str(), 0, &st, &birth) || !S_ISREG(st.st_mode)) {
          logWarning(kTag, "skipped link %s: it leads out of the library or nowhere",
                     childRel.c_str());
          continue;
        }
      } else if (!S_ISREG(st.st_mode)) {
        logWarning(kTag, "skipped %s: not a regular file", childRel.c_str());
        continue;
      }
      found.push_back({childRel, st, birth, *kind});
      // A photo the index does not know in this form gets its date read meanwhile.
      if (readsExifDate(*kind)) {
        auto known = scan.byPath.find(childRel);
        if (known == scan.byPath.end() || known->second.size != st.st_size ||
            known->second.mtime != mtimeNanos(st)) {
          exifReaders.add(found.size() - 1, childRel);
        }
      }
    }
    ::closedir(dir);
    // readdir gives names in no fixed order; sorting makes the folders come in the same order in
    // each scan.
    std::sort(subfolders.begin(), subfolders.end());
    for (const auto& sub : subfolders) walk(sub, depth + 1);
  };
  walk("", 0);
  // Leaving here destroys exifReaders, which abandons the dates still queued.
  if (stopped) return false;
  // Sized before finish, which writes the results by index.
  scan.taken.assign(found.size(), std::nullopt);
  scan.dateRead.assign(found.size(), false);
  exifReaders.finish(false, &scan.taken, &scan.dateRead);
  return true;
}

void PhotoLibrary::matchIndex(Scan& scan) {
  // Match what was found with the index: first by path (the same file, or a file
  // rewritten in place), then the rest by identity (a file renamed or moved inside the
  // library); every other file is new.
  const std::vector<Scan::Found>& found = scan.found;
  std::vector<Row>& rows = scan.rows;
  std::vector<bool>& matched = scan.matched;
  std::set<std::string>& usedIds = scan.usedIds;
  rows.assign(found.size(), Row());
  matched.assign(found.size(), false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto it = scan.byPath.find(found[i].path);
    if (it == scan.byPath.end()) continue;
    const struct stat& st = found[i].st;
    const Row& old = it->second;
    // A file system may give a deleted file's inode number to a new file. The birth time tells the
    // two apart, unless either side has none.
    const bool sameFile = old.dev == static_cast<int64_t>(st.st_dev) &&
                          old.ino == static_cast<int64_t>(st.st_ino) &&
                          (old.birth == found[i].birth || !old.birth || !found[i].birth);
    // A file edited in place keeps its inode and so its id. A copy put in its place with the same
    // size and mtime keeps the id as well. If both differ, the row is left for the second pass.
    const bool sameContent = old.size == st.st_size && old.mtime == mtimeNanos(st);
    if (!sameFile && !sameContent) continue;  // another file now bears the name
    rows[i] = old;
    rows[i].changed = !sameFile || !sameContent;
    matched[i] = true;
    usedIds.insert(old.id);
  }
  std::map<std::tuple<int64_t, int64_t, int64_t, int64_t>, const Row*> byIdentity;
  for (const auto& [path, row] : scan.byPath) {
    // Only rows no path has claimed are offered, so a file still in its place cannot lose its id
    // to another.
    if (!usedIds.count(row.id)) byIdentity[{row.dev, row.ino, row.size, row.mtime}] = &row;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (matched[i]) continue;
    const struct stat& st = found[i].st;
    // Identity here includes size and mtime, so a file both moved and edited between two scans
    // gets a new id. If a.jpg and b.jpg, of different sizes, have swapped names, both fail by path
    // and each finds its own row here.
    auto it = byIdentity.find({static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                               static_cast<int64_t>(st.st_size), mtimeNanos(st)});
    // Two hard links to one file look up the same row; the first takes it and the second becomes a
    // new asset.
    if (it == byIdentity.end() || usedIds.count(it->second->id)) continue;
    rows[i] = *it->second;
    rows[i].path = found[i].path;
    rows[i].changed = true;
    matched[i] = true;
    usedIds.insert(rows[i].id);
  }
}

// Brings each row up to date with its file. Opening the file is left to those that are new or have
// another size or mtime, as reading a duration or date is slow. False means that stop ended the
// work, and nothing has been written yet.
bool PhotoLibrary::readChangedFiles(Scan& scan, const std::function<bool()>& stop) {
  // Read the dates and durations of new and changed files once, outside the index lock.
  const std::vector<Scan::Found>& found = scan.found;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (stop && stop()) return false;
    const struct stat& st = found[i].st;
    Row& row = scan.rows[i];
    // Must be worked out before row.size and row.mtime are overwritten below.
    const bool contentChanged =
        !scan.matched[i] || row.size != st.st_size || row.mtime != mtimeNanos(st);
    row.path = found[i].path;
    // Content may be unchanged while the identity is not, as after a restored backup. The row is
    // then written again but its date is not read again.
    if (row.dev != static_cast<int64_t>(st.st_dev) || row.ino != static_cast<int64_t>(st.st_ino) ||
        row.birth != found[i].birth) {
      row.changed = true;
    }
    row.dev = static_cast<int64_t>(st.st_dev);
    row.ino = static_cast<int64_t>(st.st_ino);
    row.birth = found[i].birth;
    // A file that was only moved keeps the date and duration of its old row.
    if (!contentChanged) continue;
    row.changed = true;
    row.size = st.st_size;
    row.mtime = mtimeNanos(st);
    const fs::path full = scan.realRoot / found[i].path;
    // The fallback date, replaced below when the photo has an EXIF date.
    row.date = static_cast<double>(st.st_mtim.tv_sec);
    row.duration = 0;
    if (found[i].kind.kind == AssetKind::Photo) {
      if (readsExifDate(found[i].kind) && !scan.dateRead[i]) {
        // Not handed to the readers (the index knew this path with this content), yet
        // matched to another row: read here.
        scan.taken[i] = exifDateTimeOriginal(full);
      }
      if (scan.taken[i]) row.date = *scan.taken[i];
    } else if (auto seconds = media::mediaDuration(full)) {
      row.duration = *seconds;
    }
  }
  return true;
}

bool PhotoLibrary::writeIndex(Scan& scan) {
  // One transaction: rows of files gone are marked, changed rows written, new ids made.
  const std::vector<Scan::Found>& found = scan.found;
  std::vector<Row>& rows = scan.rows;
  const std::vector<bool>& matched = scan.matched;
  // With no change the database is not touched. usedIds is smaller than byPath when rows have lost
  // their files: ten rows and nine used ids mean one row to mark as gone.
  const bool anyChange =
      scan.usedIds.size() != scan.byPath.size() ||
      std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.changed; }) ||
      std::find(matched.begin(), matched.end(), false) != matched.end();
  if (!anyChange) return true;
  {
    std::lock_guard<std::mutex> lock(mIndexLock);
    try {
      // Rolled back when it is destroyed without a commit, so a failure part way leaves the index
      // as it was.
      SQLite::Transaction transaction(*mDb);
      // Rows are marked and not deleted, so that their ids stay taken.
      SQLite::Statement gone(*mDb, "UPDATE photo_asset SET gone = 1 WHERE id = ?");
      for (const auto& [path, row] : scan.byPath) {
        if (scan.usedIds.count(row.id)) continue;
        gone.reset();
        gone.bind(1, row.id);
        gone.exec();
      }
      // New rows are plain inserts: an id any row has ever had (gone ones included) is
      // refused by the key, and the file gets another.
      SQLite::Statement add(*mDb,
                            "INSERT INTO photo_asset (id, root, path, kind, dev, ino, size, "
                            "mtime, date, duration, birth, gone) VALUES "
                            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
      SQLite::Statement update(*mDb,
                               "REPLACE INTO photo_asset (id, root, path, kind, dev, ino, size, "
                               "mtime, date, duration, birth, gone) VALUES "
                               "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
      for (std::size_t i = 0; i < found.size(); ++i) {
        Row& row = rows[i];
        if (!row.changed && matched[i]) continue;
        // Both statements list the same eleven parameters in the same order, so one set of binds
        // serves either.
        SQLite::Statement& put = matched[i] ? update : add;
        for (int attempt = 0;; ++attempt) {
          if (!matched[i]) row.id = newId();
          put.reset();
          put.clearBindings();
          put.bind(1, row.id);
          put.bind(2, scan.rootKey);
          put.bind(3, row.path);
          put.bind(4, found[i].kind.kind == AssetKind::Video ? 1 : 0);
          put.bind(5, row.dev);
          put.bind(6, row.ino);
          put.bind(7, row.size);
          put.bind(8, row.mtime);
          put.bind(9, row.date);
          put.bind(10, row.duration);
          put.bind(11, row.birth);
          try {
            put.exec();
            break;
          } catch (const SQLite::Exception& e) {
            // A refused insert undoes only that statement, so the transaction goes on with another
            // id. Only new rows are retried, and the ninth refusal in a row is thrown, which ends
            // the whole update.
            if (matched[i] || e.getErrorCode() != SQLITE_CONSTRAINT || attempt >= 8) throw;
          }
        }
      }
      transaction.commit();
    } catch (const std::exception& e) {
      logWarning(kTag, "index update failed: %s", e.what());
      return false;
    }
  }
  return true;
}

void PhotoLibrary::keepRows(const Scan& scan) {
  // What the index now holds for this library, for the next scan.
  {
    auto cache = std::make_unique<RowCache>();
    cache->root = scan.rootKey;
    // The value from the start of the scan, not the current one. A rename recorded while the scan
    // ran has raised mGeneration since, and the difference makes the next readIndex discard this
    // cache.
    cache->generation = scan.generation;
    cache->dataVersion = scan.dataVersion;
    cache->rows.reserve(scan.rows.size());
    for (const Row& row : scan.rows) {
      Row kept = row;
      kept.known = true;
      kept.changed = false;
      cache->rows.emplace(kept.path, std::move(kept));
    }
    mRowCache = std::move(cache);
  }
}

// Builds the answer from rows and found together. Saved Photos comes first even when it is empty,
// and the albums follow in the byte order of their names, as the map keeps them.
std::vector<AssetGroup> PhotoLibrary::groupsOf(const Scan& scan) {
  std::map<std::string, AssetGroup> albums;
  AssetGroup saved;
  saved.type = kGroupSavedPhotos;
  saved.name = kSavedPhotosName;
  saved.persistentId = kSavedPhotosId;
  for (std::size_t i = 0; i < scan.found.size(); ++i) {
    Asset asset;
    asset.id = scan.rows[i].id;
    asset.relativePath = scan.rows[i].path;
    asset.kind = scan.found[i].kind.kind;
    asset.uti = scan.found[i].kind.uti;
    asset.size = static_cast<uint64_t>(scan.rows[i].size);
    asset.date = scan.rows[i].date;
    asset.duration = scan.rows[i].duration;
    auto [type, name] = groupOfPath(asset.relativePath);
    if (type == kGroupSavedPhotos) {
      saved.assets.push_back(std::move(asset));
    } else {
      AssetGroup& album = albums[name];
      // operator[] has just made an empty group if this is the album's first file; a folder name
      // is never empty, so an empty name shows that.
      if (album.name.empty()) {
        album.type = kGroupAlbum;
        album.name = name;
        album.persistentId = kAlbumIdPrefix + name;
      }
      album.assets.push_back(std::move(asset));
    }
  }
  std::vector<AssetGroup> groups;
  groups.push_back(std::move(saved));
  for (auto& [name, album] : albums) groups.push_back(std::move(album));
  for (auto& group : groups) {
    // Newest first. Equal dates are ordered by path, so the order does not depend on how the walk
    // met the files.
    std::stable_sort(group.assets.begin(), group.assets.end(), [](const Asset& a, const Asset& b) {
      if (a.date != b.date) return a.date > b.date;
      return a.relativePath < b.relativePath;
    });
  }
  return groups;
}

// Finds one live row of this library. The answer is as old as the last index update, so the file
// may have gone since. column is pasted into the SQL because a name cannot be bound: pass only a
// column name fixed in the code, and leave outside text to value, which is bound.
std::optional<Asset> PhotoLibrary::assetWhere(const char* column, const std::string& value) {
  std::error_code ec;
  const fs::path realRoot = fs::canonical(mRoot, ec);
  if (ec) return std::nullopt;
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return std::nullopt;
  try {
    SQLite::Statement q(*mDb, std::string("SELECT id, path, kind, size, date, duration FROM "
                                          "photo_asset WHERE root = ? AND gone = 0 AND ") +
                                  column + " = ?");
    q.bind(1, realRoot.string());
    q.bind(2, value);
    if (!q.executeStep()) return std::nullopt;
    Asset asset;
    asset.id = q.getColumn(0).getString();
    asset.relativePath = q.getColumn(1).getString();
    // The kind is told from the name again, because the index does not keep the type identifier.
    auto kind = assetFileKind(asset.name());
    if (!kind) return std::nullopt;
    asset.kind = kind->kind;
    asset.uti = kind->uti;
    asset.size = static_cast<uint64_t>(q.getColumn(3).getInt64());
    asset.date = q.getColumn(4).getDouble();
    asset.duration = q.getColumn(5).getDouble();
    return asset;
  } catch (const std::exception& e) {
    logWarning(kTag, "index look-up failed: %s", e.what());
    return std::nullopt;
  }
}

std::optional<Asset> PhotoLibrary::assetForId(const std::string& id) {
  if (!isAssetId(id)) return std::nullopt;
  return assetWhere("id", id);
}

// An asset named a.jpg is found with ext=JPG or ext=jpg, but not with ext=JPEG.
std::optional<Asset> PhotoLibrary::assetForURL(const std::string& url) {
  auto parts = parseAssetURL(url);
  if (!parts) return std::nullopt;
  auto asset = assetForId(parts->id);
  // The URL names one representation: its extension must be the asset's.
  if (!asset || upper(parts->ext) != asset->ext()) return std::nullopt;
  return asset;
}

// Opens the asset for reading, or gives -1. The descriptor belongs to the caller, who must close
// it.
int PhotoLibrary::openAsset(const Asset& asset) const {
  std::error_code ec;
  const fs::path realRoot = fs::canonical(mRoot, ec);
  if (ec) return -1;
  const fs::path path = realRoot / asset.relativePath;
  // Links are followed, as the library may hold links to its own files. O_NONBLOCK keeps a FIFO in
  // the file's place from hanging the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // The path is taken from the open descriptor and not from the name. What is checked is then the
  // very file that will be read, even if the name is changed to point elsewhere meanwhile.
  const fs::path real = fs::canonical("/proc/self/fd/" + std::to_string(fd), ec);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ec || !insideRoot(real, realRoot)) {
    ::close(fd);
    return -1;
  }
  // Reads block normally from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Moves index rows to a new path without touching their ids. The watcher calls this at once, so
// the next scan finds the file by its path even if it has also been edited since. Paths are
// relative to the root, and an empty one is ignored.
void PhotoLibrary::renamed(const std::string& fromRelative, const std::string& toRelative) {
  std::error_code ec;
  const fs::path realRoot = fs::canonical(mRoot, ec);
  if (ec || fromRelative.empty() || toRelative.empty()) return;
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return;
  try {
    SQLite::Transaction transaction(*mDb);
    SQLite::Statement file(*mDb,
                           "UPDATE photo_asset SET path = ? WHERE root = ? AND gone = 0 AND "
                           "path = ?");
    file.bind(1, toRelative);
    file.bind(2, realRoot.string());
    file.bind(3, fromRelative);
    file.exec();
    // Files below a renamed folder: the prefix changes.
    SQLite::Statement below(*mDb,
                            "UPDATE photo_asset SET path = ? || substr(path, ?) WHERE root = ? "
                            "AND gone = 0 AND substr(path, 1, ?) = ?");
    below.bind(1, toRelative + "/");
    below.bind(2, static_cast<int64_t>(fromRelative.size() + 2));
    below.bind(3, realRoot.string());
    below.bind(4, static_cast<int64_t>(fromRelative.size() + 1));
    below.bind(5, fromRelative + "/");
    below.exec();
    transaction.commit();
    // This connection's own write does not change data_version, so the counter is what tells
    // readIndex that cached rows are out of date.
    ++mGeneration;
  } catch (const std::exception& e) {
    logWarning(kTag, "index rename failed: %s", e.what());
  }
}

// Watches the root and each folder below it that a scan would enter, as inotify does not watch a
// tree. It may be called again on the same descriptor: a folder already watched gives the same
// watch number, now stored with its current path, and new folders are added.
void PhotoLibrary::addWatches(int inotifyFd) {
  // IN_CLOSE_WRITE tells of a file when its writer closes it, so a long copy is not reported write
  // by write.
  constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                             IN_DONT_FOLLOW;
  std::error_code ec;
  const fs::path realRoot = fs::canonical(mRoot, ec);
  if (ec) return;
  std::vector<std::pair<int, std::string>> watched;
  std::function<void(const std::string&, int)> add = [&](const std::string& rel, int depth) {
    if (depth > kMaxDepth) return;
    const fs::path dir = rel.empty() ? realRoot : realRoot / rel;
    // Set before the folder is listed, so a subfolder made in between still raises an event.
    const int wd = ::inotify_add_watch(inotifyFd, dir.c_str(), kMask);
    if (wd < 0) return;
    watched.emplace_back(wd, rel);
    std::error_code iterEc;
    for (fs::directory_iterator it(dir, iterEc), end; !iterEc && it != end; it.increment(iterEc)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      std::error_code typeEc;
      if (it->is_symlink(typeEc) || !it->is_directory(typeEc)) continue;
      add(rel.empty() ? name : rel + "/" + name, depth + 1);
    }
  };
  add("", 0);
  std::lock_guard<std::mutex> lock(mWatchTableLock);
  // The new table replaces the old one as a whole, so paths of folders since renamed do not
  // linger.
  mWatched = std::move(watched);
}

// onChange runs on the watcher thread. It must not call startWatching or stopWatching, since those
// wait for that same thread to end. False means that a descriptor could not be made, and nothing
// is being watched.
bool PhotoLibrary::startWatching(std::function<void()> onChange) {
  // Called before the lock below is taken, because it takes the same mutex, which is not
  // recursive.
  stopWatching();
  std::lock_guard<std::mutex> lock(mWatchLock);
  const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd < 0) return false;
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    ::close(inotifyFd);
    return false;
  }
  // Set before the thread starts and cleared only after it is joined, so the loop reads it without
  // a lock.
  mOnChange = std::move(onChange);
  mStopFd = stopFd;
  // Watches are set before the thread starts, and events queue up in the kernel until it reads
  // them.
  addWatches(inotifyFd);
  // The loop takes over inotifyFd and closes it; stopFd stays with this object and is closed by
  // stopWatching.
  mWatcher = std::thread([this, inotifyFd, stopFd] { watchLoop(inotifyFd, stopFd); });
  return true;
}

void PhotoLibrary::stopWatching() {
  std::lock_guard<std::mutex> lock(mWatchLock);
  // Nothing is running, so a second call does nothing.
  if (!mWatcher.joinable()) return;
  const uint64_t one = 1;
  // Makes stopFd readable, which wakes poll even when it waits without a time limit.
  [[maybe_unused]] auto written = ::write(mStopFd, &one, sizeof one);
  // The descriptor may be closed only after this, as the loop still polls it.
  mWatcher.join();
  ::close(mStopFd);
  mStopFd = -1;
  mOnChange = nullptr;
}

void PhotoLibrary::watchLoop(int inotifyFd, int stopFd) {
  // A burst of changes (a copy of many files, a folder moved in) is told once: after the
  // first event the watcher waits until the library has been quiet for kQuiet, at most
  // kLongest in all, and then calls onChange.
  constexpr int kQuietMs = 150;
  constexpr auto kLongest = std::chrono::milliseconds(1000);
  // Aligned because the bytes are read as inotify_event structures in place.
  alignas(struct inotify_event) char buffer[16384];
  bool pending = false;
  auto burstStart = std::chrono::steady_clock::now();
  // Joins the two halves of a rename, which carry the same cookie.
  std::map<uint32_t, std::string> movedFrom;  // cookie -> relative path
  for (;;) {
    struct pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Without a burst under way there is nothing to time, so poll waits until something happens.
    int timeout = -1;
    if (pending) {
      const auto left = kLongest - (std::chrono::steady_clock::now() - burstStart);
      // The shorter of the quiet time and what is left of the longest wait: 700 ms into a burst it
      // is 150, at 950 ms it is 50, and past 1000 ms it is 0.
      timeout = std::clamp<int>(
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()),
          0, kQuietMs);
    }
    const int ready = ::poll(fds, 2, timeout);
    // Checked first, so a stop ends the loop at once; a burst not yet told is dropped.
    if (fds[1].revents & POLLIN) break;
    if (ready == 0 ||
        (pending && std::chrono::steady_clock::now() - burstStart >= kLongest)) {
      if (pending) {
        pending = false;
        // A first half still without its partner is a file moved out of the library, and is
        // forgotten.
        movedFrom.clear();
        // Done before the callback, so folders that came with the burst are already watched when
        // the receiver scans.
        addWatches(inotifyFd);
        if (mOnChange) mOnChange();
      }
      // When the burst ended by its time limit, events may be waiting: they are read below and
      // begin a new burst.
      if (ready == 0) continue;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
    if (got <= 0) continue;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // Records vary in length, the name field being padded, so the next one starts after
      // event->len further bytes.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      // Only says that a watch has been removed, which is no change in the library.
      if (event->mask & IN_IGNORED) continue;
      std::string folder;
      {
        std::lock_guard<std::mutex> lock(mWatchTableLock);
        for (const auto& [wd, rel] : mWatched) {
          if (wd == event->wd) folder = rel;
        }
      }
      // The name is absent when the event concerns the watched folder itself. Padding NULs after
      // it are left out, as the string ends at the first one.
      const std::string name = event->len ? std::string(event->name) : std::string();
      const std::string rel = name.empty() ? folder : (folder.empty() ? name : folder + "/" + name);
      if (event->mask & IN_MOVED_FROM) movedFrom[event->cookie] = rel;
      if (event->mask & IN_MOVED_TO) {
        // Without a first half the file came from outside the watched folders; the next scan will
        // index it.
        auto from = movedFrom.find(event->cookie);
        if (from != movedFrom.end()) {
          renamed(from->second, rel);
          movedFrom.erase(from);
        }
      }
      // Only the first event sets the start. Moving it with each event would let a steady stream
      // of changes put off the callback for ever.
      if (!pending) burstStart = std::chrono::steady_clock::now();
      pending = true;
    }
  }
  ::close(inotifyFd);
}

}  // namespace platform::photos
