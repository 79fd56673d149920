#include "core/tasks/PartialFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/FileUtils.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/ReceivedFile.h"

namespace sdk::tasks {

namespace fs = std::filesystem;
using sdk::common::FileUtils;
using sdk::common::WStringToString;

namespace {

const char* const kTag = "DownloadManager";
// A record is a few ids and numbers; anything longer is not one of ours.
constexpr std::streamsize kMaxRecordBytes = 64 * 1024;

// The absolute path of a stored path, its folder converted (and checked) once: the names
// beside it (the temporary file, its record, the next candidates) are composed from that
// folder as text, and every use of them below opens, reads, creates or removes the name
// itself without following a link there. Empty when the folder is refused.
fs::path absoluteFolderOf(const std::wstring& path) {
  const std::wstring folder = sdk::common::getFolderOfPath(path);
  if (folder == L".") return fs::path(".");
  return fs::path(WStringToString(FileUtils::getAbsolutePath(folder)));
}

std::string nameOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  return WStringToString(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The record's name beside a temporary file's (as recordPath makes it).
std::string recordNameOf(const std::string& tempName) { return "." + tempName + ".offer"; }

// Removes the entry; `existed` tells whether there was one to remove.
bool removeEntry(const fs::path& path, bool* existed = nullptr) {
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (ec) LogMgr::warn(kTag, "cannot remove %s: %s", path.c_str(), ec.message().c_str());
  if (existed) *existed = removed;
  return !ec;
}

// The text of a record; none for a link at its name (a record is never read through one),
// one longer than any record, or one that cannot be read.
std::optional<std::string> readSmallFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxRecordBytes) + 1, '\0');
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok || done > static_cast<std::size_t>(kMaxRecordBytes)) return std::nullopt;
  text.resize(done);
  return text;
}

// Writes the whole text at a name that was just made free (its old record removed): whatever
// appeared there since, a link included, is left alone and no record is written. When
// `durable`, flushes it to disk before the first byte of the download can follow it.
bool writeRecord(const fs::path& path, const std::string& text, bool durable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        ReceivedFile::kMode);
  if (fd < 0) {
    LogMgr::warn(kTag, "cannot write %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ok && (!durable || ::fsync(fd) == 0);
  ::close(fd);
  if (!ok) {
    LogMgr::warn(kTag, "cannot write %s: %s", path.c_str(), std::strerror(errno));
    removeEntry(path);
  }
  return ok;
}

// Whether nothing at all is at the path, not even a dangling link.
bool isFree(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return status.type() == fs::file_type::not_found;
}

bool readsAsRecord(const fs::path& record) {
  OfferIdentity kept;
  const std::optional<std::string> text = readSmallFile(record);
  return text && PartialFile::parseRecord(*text, &kept);
}

}  // namespace

std::wstring PartialFile::tempFileFor(const std::wstring& target, bool* fresh) {
  if (fresh) *fresh = false;
  // Bounded: a folder flooded with names of this form ends in an error, not a hang.
  constexpr int kMaxCandidates = 1000;
  const fs::path folder = absoluteFolderOf(target);
  const std::string name = nameOf(target);
  for (int i = 0; i < kMaxCandidates; ++i) {
    std::string suffix;
    if (i > 0) suffix.append(".").append(std::to_string(i));
    suffix.append(".tmp");
    const std::wstring temp =
        i == 0 ? firstTempFile(target) : target + sdk::common::StringToWString(suffix);
    // A folder refused as a whole leaves the choice to the open, which refuses it too.
    if (folder.empty()) return temp;
    const fs::path record = folder / recordNameOf(name + suffix);
    if (!isFree(record)) {
      if (readsAsRecord(record)) return temp;
    } else if (isFree(folder / (name + suffix))) {
      if (fresh) *fresh = true;
      return temp;
    }
  }
  LogMgr::error(kTag, "no free temporary name beside %s", WStringToString(target).c_str());
  return {};
}

std::wstring PartialFile::firstTempFile(const std::wstring& target) { return target + L".tmp"; }

bool PartialFile::mayNameTemporary(const std::wstring& name) {
  return sdk::common::EndsWith(name, L".tmp", false) ||
         sdk::common::EndsWith(name, L".offer", false);
}

std::wstring PartialFile::recordPath(const std::wstring& tempFile) {
  const std::size_t slash = tempFile.find_last_of(L'/');
  const std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  return tempFile.substr(0, nameStart) + L"." + tempFile.substr(nameStart) + L".offer";
}

std::string PartialFile::recordText(const OfferIdentity& offer) {
  Json::Value json(Json::objectValue);
  json["device_id"] = offer.deviceId;
  json["content_id"] = offer.contentId;
  json["size"] = Json::Int64(offer.size);
  json["modified"] = Json::Int64(offer.modified);
  return jsonToString(json);
}

bool PartialFile::parseRecord(const std::string& text, OfferIdentity* offer) {
  auto json = std::make_shared<Json::Value>();
  if (!parseJson(text, json) || !json->isObject()) return false;
  const Json::Value& device = (*json)["device_id"];
  const Json::Value& content = (*json)["content_id"];
  const Json::Value& size = (*json)["size"];
  const Json::Value& modified = (*json)["modified"];
  if (!device.isString() || !content.isString() || !size.isInt64() || !modified.isInt64()) {
    return false;
  }
  offer->deviceId = device.asString();
  offer->contentId = content.asString();
  offer->size = size.asInt64();
  offer->modified = modified.asInt64();
  return true;
}

std::optional<int64_t> PartialFile::keptBytes(const std::wstring& tempFile,
                                              const OfferIdentity& offer) {
  const fs::path folder = absoluteFolderOf(tempFile);
  if (folder.empty()) return std::nullopt;
  const fs::path temp = folder / nameOf(tempFile);
  std::error_code ec;
  if (!fs::is_regular_file(temp, ec)) return std::nullopt;
  OfferIdentity kept;
  const std::optional<std::string> text = readSmallFile(folder / recordNameOf(nameOf(tempFile)));
  if (text && parseRecord(*text, &kept) && kept == offer) {
    const auto size = fs::file_size(temp, ec);
    if (!ec && (offer.size < 0 || static_cast<int64_t>(size) <= offer.size)) {
      return static_cast<int64_t>(size);
    }
    if (!ec) {
      LogMgr::warn(kTag, "%s is longer than its item; the download starts from its beginning",
                   temp.c_str());
      return std::nullopt;
    }
  }
  LogMgr::info(kTag, "%s belongs to another offer; the download starts from its beginning",
               temp.c_str());
  return std::nullopt;
}

void PartialFile::claim(const std::wstring& tempFile, const OfferIdentity& offer) {
  const fs::path folder = absoluteFolderOf(tempFile);
  if (folder.empty()) return;
  const fs::path temp = folder / nameOf(tempFile);
  const fs::path record = folder / recordNameOf(nameOf(tempFile));
  std::error_code ec;
  const bool tempExists = fs::is_regular_file(temp, ec);
  // The old record goes first: from here on, no record describes the old bytes.
  bool hadRecord = false;
  if (!removeEntry(record, &hadRecord) || (tempExists && !removeEntry(temp))) return;
  // Where an older record or partial file was, the new record reaches the disk before any
  // byte of this offer, so that no crash can pair old bytes with a record that calls them
  // this offer's. Where neither was, any partial file found after a crash holds this
  // offer's bytes only, and a lost record only makes the download start over: the flush,
  // which would cost a disk round trip for every fresh file, is not needed.
  writeRecord(record, recordText(offer), hadRecord || tempExists);
}

void PartialFile::remove(const std::wstring& tempFile) {
  // The record goes first, and the file only with it: a file at this name without our
  // record is someone's own (a member received under that name, say).
  const fs::path folder = absoluteFolderOf(tempFile);
  if (folder.empty()) return;
  const fs::path record = folder / recordNameOf(nameOf(tempFile));
  if (!readsAsRecord(record)) return;
  if (removeEntry(record)) removeEntry(folder / nameOf(tempFile));
}

std::wstring PartialFile::folderFor(const std::wstring& target, const OfferIdentity& offer,
                                    bool* continued) {
  *continued = false;
  // Bounded: a folder flooded with numbered names ends in an error, not a hang.
  constexpr int kMaxCandidates = 1000;
  const fs::path parent = absoluteFolderOf(target);
  if (parent.empty()) return {};
  std::error_code ec;
  ReceivedFile::makeFolders(parent.string());
  const std::string name = nameOf(target);
  for (int i = 0; i < kMaxCandidates; ++i) {
    const std::string suffix = i == 0 ? std::string() : " (" + std::to_string(i) + ")";
    const std::string candidateName = name + suffix;
    const fs::path folder = parent / candidateName;
    const fs::path record = parent / recordNameOf(candidateName);
    // Made here, now: nothing of anyone else's is in it. A record left there without its
    // folder (a crash between the two) belongs to nothing any more.
    if (::mkdir(folder.c_str(), ReceivedFile::kFolderMode) == 0) {
      if (!isFree(record) && readsAsRecord(record)) removeEntry(record);
      writeRecord(record, recordText(offer), true);
      return target + sdk::common::StringToWString(suffix);
    }
    ec.clear();
    OfferIdentity kept;
    const std::optional<std::string> text = readSmallFile(record);
    if (text && parseRecord(*text, &kept) && kept == offer &&
        fs::is_directory(fs::symlink_status(folder, ec))) {
      LogMgr::info(kTag, "%s continues an offer received in part before", folder.c_str());
      *continued = true;
      return target + sdk::common::StringToWString(suffix);
    }
  }
  LogMgr::error(kTag, "no free folder name beside %s", WStringToString(target).c_str());
  return {};
}

int PartialFile::removeOlderThan(const std::wstring& folder,
                                 std::chrono::system_clock::time_point cutoff, bool recursive) {
  const std::wstring absolute = FileUtils::getAbsolutePath(folder);
  if (absolute.empty()) return 0;
  const fs::path dir(WStringToString(absolute));
  // The last write of an entry, as a system clock time; none when it cannot be read.
  auto writtenAt =
      [](const fs::path& path) -> std::optional<std::chrono::system_clock::time_point> {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
  };
  int removed = 0;
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(entry, statusError);
    if (statusError) continue;
    if (name.empty() || name[0] != '.') {
      if (recursive && fs::is_directory(status)) folders.push_back(entry);
      continue;
    }
    // ".<name>.offer": the record of the partial download (or the received folder) <name>.
    constexpr std::string_view kRecordEnd = ".offer";
    if (!fs::is_regular_file(status) || name.size() <= 1 + kRecordEnd.size() ||
        name.compare(name.size() - kRecordEnd.size(), kRecordEnd.size(), kRecordEnd) != 0 ||
        !readsAsRecord(entry)) {
      continue;
    }
    const fs::path partial = dir / name.substr(1, name.size() - 1 - kRecordEnd.size());
    const auto recordTime = writtenAt(entry);
    const auto partialTime = writtenAt(partial);
    const auto last = partialTime && recordTime ? std::max(*partialTime, *recordTime) : recordTime;
    if (!last || *last >= cutoff) continue;
    std::error_code kindError;
    if (fs::is_directory(fs::symlink_status(partial, kindError))) {
      LogMgr::warn(kTag, "%s was last received into long ago: it is no longer continued",
                   partial.c_str());
      removeEntry(entry);
      continue;
    }
    LogMgr::warn(kTag, "removed the partial download %s: no offer resumed it for too long",
                 partial.c_str());
    if (removeEntry(entry) && removeEntry(partial)) ++removed;
  }
  for (const fs::path& sub : folders) {
    removed += removeOlderThan(sdk::common::StringToWString(sub.string()), cutoff, recursive);
  }
  return removed;
}

void PartialFile::forget(const std::wstring& tempFile) {
  const fs::path folder = absoluteFolderOf(tempFile);
  if (!folder.empty()) removeEntry(folder / recordNameOf(nameOf(tempFile)));
}

}  // namespace sdk::tasks
