/*
 * Turns a folder of .vcf files into a list of people whose record ids last from one run to the
 * next, by keeping a table of card keys and ids in an index file. A listing asks an inotify watch
 * whether the folder changed and scans it again only then, or when no list exists yet. A scan
 * matches cards to ids, saves the table if it changed and publishes a new list. Imports write card
 * files and rescan to learn their ids. Methods ending in Locked expect the caller to hold mLock,
 * which must not be taken twice.
 */
#include "platform/contacts/AddressBook.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <unordered_set>

#include "platform/files/FileOps.h"
#include "platform/log/PlatformLog.h"

namespace platform::contacts {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "AddressBook";
// First line of the index, compared whole on loading: changing it makes existing index files count
// as corrupt, and ids then start afresh.
constexpr const char* kIndexHeader = "brindlow contact ids 1";

// Five characters is the shortest name that has something before the extension: "a.vcf" passes,
// ".vcf" does not. Case is ignored, so "A.VCF" counts too.
bool isCardFileName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".vcf";
}

// Index keys are kept one per line: line breaks and backslashes are escaped.
std::string escapeKey(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

// Reverses escapeKey. A backslash at the end, or one before a character other than a backslash, n
// or r, gives nullopt, which makes loadIndexLocked reject the index.
std::optional<std::string> unescapeKey(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    if (text[i] == '\\') out.push_back('\\');
    else if (text[i] == 'n') out.push_back('\n');
    else if (text[i] == 'r') out.push_back('\r');
    else return std::nullopt;
  }
  return out;
}

// The view points into the vector, which must outlive it and stay unmodified; parsed spans are cut
// from this view as well.
std::string_view asText(const std::vector<std::uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

namespace {

// Whether a missing folder could be made: its nearest existing ancestor is a folder we may
// add to.
bool canBeMade(const fs::path& folder) {
  fs::path at = folder;
  bool directory = false;
  while (!at.empty() && !files::fileExists(at, &directory)) {
    // The root is its own parent, so without this test the walk up would never end there.
    if (at == at.parent_path()) return false;
    at = at.parent_path();
  }
  // Adding an entry to a folder takes both write and search permission. For /a/b/c where only /a
  // exists, it is /a that is tested. A relative path with no existing part ends up empty and is
  // refused.
  return !at.empty() && directory && ::access(at.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::shared_ptr<AddressBook> AddressBook::open(const fs::path& folder, const fs::path& indexFile) {
  bool directory = false;
  if (files::fileExists(folder, &directory)) {
    if (!directory || ::access(folder.c_str(), R_OK | X_OK) != 0) {
      logWarning(kTag, "contacts folder %s cannot be read", folder.c_str());
      return nullptr;
    }
  } else if (!canBeMade(folder)) {
    logWarning(kTag, "contacts folder %s does not exist and cannot be made", folder.c_str());
    return nullptr;
  }
  auto book = std::shared_ptr<AddressBook>(new AddressBook(folder, indexFile));
  // Nobody else has the book yet; the lock is taken to keep the rule of the Locked methods.
  std::lock_guard<std::mutex> guard(book->mLock);
  book->moveLegacyIndexLocked();
  return book;
}

bool AddressBook::watchLocked() {
  const uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                        IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  // Fails when the folder does not exist, among other reasons; changedLocked then tries again at
  // each listing.
  mWatching = ::inotify_add_watch(mInotify, mFolder.c_str(), mask) >= 0;
  return mWatching;
}

AddressBook::AddressBook(fs::path folder, fs::path indexFile)
    : mFolder(std::move(folder)), mIndexFile(std::move(indexFile)) {
  // Non-blocking, because changedLocked reads until nothing is left: a blocking descriptor would
  // hang the listing while mLock is held.
  mInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (mInotify < 0) {
    logWarning(kTag, "no change watch on %s (%s): every listing scans the folder",
               mFolder.c_str(), std::strerror(errno));
    return;
  }
  // A folder that does not exist yet is watched from the first listing that finds it.
  watchLocked();
}

void AddressBook::moveLegacyIndexLocked() {
  const fs::path legacy = mFolder / kLegacyIndexName;
  bool directory = true;
  if (!files::fileExists(legacy, &directory) || directory) return;
  // An index already at the new place wins: the old one is then removed without being read.
  if (!files::fileExists(mIndexFile)) {
    std::optional<std::vector<std::uint8_t>> bytes = files::readFile(legacy, 64u << 20);
    std::error_code error;
    // NoReplace keeps an index that appeared at the new place after the test above. On failure the
    // old file stays where it is, so the next open can try again.
    if (!bytes || !files::createDirectory(mIndexFile.parent_path(), true, &error) ||
        !files::writeAtomically(mIndexFile, *bytes, files::WriteMode::NoReplace, &error)) {
      logWarning(kTag, "contact id index %s cannot be moved to %s: %s", legacy.c_str(),
                 mIndexFile.c_str(), bytes ? error.message().c_str() : "it cannot be read");
      return;
    }
  }
  // The index is ours, not the user's: it leaves the folder once it is safe at home (or a
  // newer one already is).
  std::error_code error;
  if (!files::removeItem(legacy, &error)) {
    logWarning(kTag, "contact id index %s cannot be removed from the contacts folder: %s",
               legacy.c_str(), error.message().c_str());
    return;
  }
  logDebug(kTag, "contact id index moved from %s to %s", legacy.c_str(), mIndexFile.c_str());
}

AddressBook::~AddressBook() {
  // Closing the descriptor also drops the watch that belongs to it.
  if (mInotify >= 0) ::close(mInotify);
}

bool AddressBook::changedLocked() {
  if (mInotify < 0) return true;
  // The folder was removed or moved away: its watch went with it. Every listing scans
  // until a folder is there to watch again.
  if (!mWatching) {
    // The watch is set before the caller scans, so a change made during that scan leaves an event
    // for the next listing. Returning true covers what happened while nothing was watched.
    watchLocked();
    return true;
  }
  bool changed = false;
  // Room for 16 events with the longest names. The alignment is needed because the bytes are read
  // in place as inotify_event.
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t got = ::read(mInotify, buffer, sizeof buffer);
    // Zero or an error ends the loop; the usual case is EAGAIN, once the queue is drained.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length: the fixed header is followed by len bytes of padded name. The step
      // comes before the tests below so that continue cannot stall the loop.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // These events carry no name, so they also pass the hidden-name test and count as a change.
      // So does a queue overflow, where events were lost and only a scan can tell what happened.
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) mWatching = false;
      // Hidden names (the index and the temporary files of atomic writes) are not cards.
      if (event->len > 0 && event->name[0] == '.') continue;
      changed = true;
    }
  }
  return changed;
}

void AddressBook::loadIndexLocked() {
  // Set before reading, so the file is read once per book whatever the outcome; from then on the
  // table in memory leads.
  mIndexLoaded = true;
  mIds.clear();
  mNextId = 1;
  const fs::path& path = mIndexFile;
  if (!files::fileExists(path)) return;
  std::optional<std::vector<std::uint8_t>> bytes = files::readFile(path, 64u << 20);
  bool sound = bytes.has_value();
  std::unordered_map<std::string, std::int32_t> ids;
  std::int64_t next = 0;
  if (sound) {
    std::istringstream in{std::string(asText(*bytes))};
    std::string line;
    sound = std::getline(in, line) && line == kIndexHeader;
    if (sound && std::getline(in, line) && line.rfind("next ", 0) == 0) {
      next = std::atoll(line.c_str() + 5);
      // The next id may be one past INT32_MAX, which means that all ids have been given out. It is
      // held in 64 bits for that reason.
      sound = next >= 1 && next <= static_cast<std::int64_t>(INT32_MAX) + 1;
    } else {
      sound = false;
    }
    std::unordered_set<std::int32_t> seen;
    while (sound && std::getline(in, line)) {
      // A row is the id, one space and the escaped key, as in "3 f:a.vcf#0". Only the first space
      // separates, so keys may contain spaces.
      const std::size_t space = line.find(' ');
      if (space == std::string::npos || space == 0) {
        sound = false;
        break;
      }
      char* end = nullptr;
      const long long id = std::strtoll(line.c_str(), &end, 10);
      std::optional<std::string> key = unescapeKey(std::string_view(line).substr(space + 1));
      // The number must end exactly at the space, so "3x key" fails. Requiring id < next comes
      // before the casts and keeps them in range; it also ensures that no id still to be given is
      // already taken. A repeated id or key spoils the index, and one bad row rejects the whole
      // file.
      if (end != line.c_str() + space || id < 1 || id >= next || !key || key->empty() ||
          !seen.insert(static_cast<std::int32_t>(id)).second ||
          !ids.emplace(*key, static_cast<std::int32_t>(id)).second) {
        sound = false;
      }
    }
  }
  if (!sound) {
    std::error_code error;
    // Moved aside first, because the save after the scan would otherwise replace it. An index that
    // cannot be read or exceeds the size limit takes this path too.
    std::optional<fs::path> aside = files::moveToFreeName(path, path.string() + ".corrupt", &error);
    logWarning(kTag, "contact id index %s is corrupt; kept as %s and rebuilt (ids start afresh)",
               path.c_str(), aside ? aside->c_str() : "(could not be moved)");
    return;
  }
  // The table is taken over only after all rows passed; until here it stays empty with 1 as the
  // next id.
  mIds = std::move(ids);
  mNextId = next;
}

void AddressBook::saveIndexLocked() {
  std::vector<std::pair<std::int32_t, const std::string*>> rows;
  rows.reserve(mIds.size());
  for (const auto& [key, id] : mIds) rows.emplace_back(id, &key);
  // Sorted by id, so the same table gives the same file despite the unordered map. Ids are unique,
  // so the key pointers never decide the order.
  std::sort(rows.begin(), rows.end());
  std::string text = kIndexHeader;
  // The next id is stored on its own rather than derived from the rows: if the card with the
  // highest id is deleted, that id is still not given to another card.
  text += "\nnext " + std::to_string(mNextId) + "\n";
  for (const auto& [id, key] : rows) {
    text += std::to_string(id);
    text.push_back(' ');
    text += escapeKey(*key);
    text.push_back('\n');
  }
  std::error_code error;
  // A failed save is only logged: the ids stay valid in memory, and a later scan writes the index
  // again if the file is missing or the table changes.
  if (!files::createDirectory(mIndexFile.parent_path(), true, &error) ||
      !files::writeAtomically(mIndexFile, text, files::WriteMode::Replace, &error)) {
    logWarning(kTag, "contact id index cannot be written: %s", error.message().c_str());
  }
}

void AddressBook::rescanLocked() {
  // What happened before this scan is seen by it.
  changedLocked();
  if (!mIndexLoaded) {
    // Asked before loading, since loading moves a corrupt index away and would make it look as if
    // there had been none.
    const bool hadIndex = files::fileExists(mIndexFile);
    loadIndexLocked();
    if (!hadIndex) {
      // A folder seen for the first time, or one whose index was lost: ids are given
      // afresh from 1. That is what every first start does: no fault.
      std::optional<std::vector<std::string>> names = files::list(mFolder);
      if (names && std::any_of(names->begin(), names->end(), isCardFileName)) {
        logDebug(kTag, "no contact id index for %s: ids are given afresh", mFolder.c_str());
      }
    }
  }
  auto people = std::make_shared<std::vector<Person>>();
  std::unordered_map<std::string, std::int32_t> kept;
  std::unordered_set<std::string> uids;
  bool indexChanged = false;
  // One pass over the folder; the entry types come with the listing, so a card file
  // costs no extra status call. Links are followed only when they stay inside.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a link
  std::error_code listError;
  for (fs::directory_iterator it(mFolder, listError), end; !listError && it != end;
       it.increment(listError)) {
    std::string name = it->path().filename().string();
    if (!isCardFileName(name)) continue;
    std::error_code typeError;
    // Tested before is_regular_file, which follows links and would let a link pass as an ordinary
    // file.
    if (it->is_symlink(typeError)) {
      entries.emplace_back(std::move(name), true);
    } else if (it->is_regular_file(typeError)) {
      entries.emplace_back(std::move(name), false);
    }
  }
  if (listError == std::errc::no_such_file_or_directory) {
    // No folder (yet): an empty book, as on a fresh account.
    logDebug(kTag, "contacts folder %s does not exist", mFolder.c_str());
  } else if (listError) {
    logWarning(kTag, "contacts folder %s cannot be listed: %s", mFolder.c_str(),
               listError.message().c_str());
  }
  // Directory order is arbitrary. Sorting by name makes new ids, and the choice of which duplicate
  // UID counts as first, repeatable.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, link] : entries) {
    const fs::path path = mFolder / name;
    if (link) {
      bool directory = false;
      if (!files::isWithin(path, mFolder) || !files::fileExists(path, &directory) || directory) {
        continue;
      }
    }
    std::optional<std::vector<std::uint8_t>> bytes = files::readFile(path, kMaxVCardFileBytes);
    if (!bytes) {
      logWarning(kTag, "%s skipped: it cannot be read or is larger than %zu bytes", name.c_str(),
                 kMaxVCardFileBytes);
      continue;
    }
    const std::string_view text = asText(*bytes);
    std::size_t index = 0;
    for (const CardSpan& span : splitCards(text)) {
      std::optional<VCard> card = parseCard(text.substr(span.offset, span.length),
                                            ParseOptions{false});
      if (!card) continue;
      std::string key;
      // A UID key lets a card keep its id when its file is renamed or its place in the file
      // changes. Only the first card with a UID gets it: if a.vcf and b.vcf both hold X, the keys
      // are "u:X" and "f:b.vcf#0".
      if (card->uid && !card->uid->empty() && uids.insert(*card->uid).second) {
        key = "u:" + *card->uid;
      } else {
        key = "f:" + name + "#" + std::to_string(index);
      }
      std::int32_t id = 0;
      if (auto found = mIds.find(key); found != mIds.end()) {
        id = found->second;
      } else if (mNextId <= INT32_MAX) {
        id = static_cast<std::int32_t>(mNextId++);
        indexChanged = true;
      } else {
        logWarning(kTag, "no record id left for a card of %s", name.c_str());
        continue;
      }
      assert(id > 0 && "record ids are positive");
      kept.emplace(key, id);
      people->push_back(Person{id, name, index, span.offset, span.length, std::move(*card)});
      ++index;
    }
  }
  // Catches cards that went away. If one card left and another came, the sizes match, but the new
  // id has already set the flag.
  if (kept.size() != mIds.size()) indexChanged = true;
  // The id of a vanished card is forgotten here; should the card return after this scan, it gets a
  // new one.
  mIds = std::move(kept);
  if (indexChanged || (!mIds.empty() && !files::fileExists(mIndexFile))) saveIndexLocked();
  // A new list replaces the old one, which is not modified: callers still holding the old pointer
  // keep a consistent snapshot.
  mPeople = std::move(people);
}

std::shared_ptr<const std::vector<Person>> AddressBook::peopleLocked() {
  const bool changed = changedLocked();
  if (!mPeople || changed) rescanLocked();
  return mPeople;
}

std::shared_ptr<const std::vector<Person>> AddressBook::people() {
  std::lock_guard<std::mutex> guard(mLock);
  return peopleLocked();
}

std::optional<Person> AddressBook::personLocked(std::int32_t recordId) {
  // Given ids start at 1, so other values are answered without touching the folder.
  if (recordId <= 0) return std::nullopt;
  std::shared_ptr<const std::vector<Person>> all = peopleLocked();
  for (const Person& person : *all) {
    if (person.recordId == recordId) return person;
  }
  return std::nullopt;
}

std::optional<Person> AddressBook::person(std::int32_t recordId) {
  std::lock_guard<std::mutex> guard(mLock);
  return personLocked(recordId);
}

std::optional<std::vector<std::uint8_t>> AddressBook::vcardData(std::int32_t recordId) {
  // Takes and releases mLock itself, so this method must not hold it; the file is then read
  // without the lock.
  std::optional<Person> found = person(recordId);
  if (!found) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes =
      files::readFile(mFolder / found->fileName, kMaxVCardFileBytes);
  if (!bytes) return std::nullopt;
  // The file may have changed since the listing: the card is found again in it.
  const std::string_view text = asText(*bytes);
  std::size_t index = 0;
  for (const CardSpan& span : splitCards(text)) {
    std::string_view card = text.substr(span.offset, span.length);
    std::optional<VCard> parsed = parseCard(card, ParseOptions{false});
    if (!parsed) continue;
    // Counts only cards that parse, as the scan does, so that an unreadable card in front does not
    // shift the position. With fewer cards in the file now, the result is nullopt.
    if (index++ == found->cardIndex) return std::vector<std::uint8_t>(card.begin(), card.end());
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> AddressBook::photo(std::int32_t recordId) {
  std::optional<std::vector<std::uint8_t>> data = vcardData(recordId);
  if (!data) return std::nullopt;
  std::optional<VCard> card = parseCard(asText(*data));
  // Parsed again from the card's own bytes, with the default options instead of those used for
  // listings.
  if (!card || !card->hasPhoto || card->photo.empty()) return std::nullopt;
  return std::move(card->photo);
}

// Returns the ids of the cards in data, both those already in the book and the new ones; added
// receives only the new ones. If a write fails, the files written so far are removed and the
// result is nullopt, as it is when no card parses. newName runs with mLock held, so it must not
// call back into this book.
std::optional<std::vector<std::int32_t>> AddressBook::importCards(
    std::string_view data, const std::function<std::string()>& newName,
    std::vector<std::int32_t>* added) {
  std::lock_guard<std::mutex> guard(mLock);
  std::shared_ptr<const std::vector<Person>> before = peopleLocked();
  std::unordered_map<std::string, std::int32_t> existingUids;
  for (const Person& person : *before) {
    if (person.card.uid) existingUids.emplace(*person.card.uid, person.recordId);
  }
  // Either the id of a card with the same UID, or the file just written, whose id is known only
  // after the rescan.
  struct Planned {
    std::optional<std::int32_t> existing;
    std::string fileName;
  };
  std::vector<Planned> planned;
  std::vector<std::string> written;
  bool failed = false;
  for (const CardSpan& span : splitCards(data)) {
    const std::string_view card = data.substr(span.offset, span.length);
    std::optional<VCard> parsed = parseCard(card, ParseOptions{false});
    if (!parsed) continue;
    if (parsed->uid) {
      if (auto found = existingUids.find(*parsed->uid); found != existingUids.end()) {
        planned.push_back({found->second, {}});
        continue;
      }
    }
    const std::string stem = newName();
    const std::string fileName = stem + ".vcf";
    std::error_code folderError;
    // Needed only before the first write, so importing nothing but known cards does not create the
    // folder.
    if (written.empty() && !files::createDirectory(mFolder, true, &folderError)) {
      logWarning(kTag, "contacts folder %s cannot be made: %s", mFolder.c_str(),
                 folderError.message().c_str());
      failed = true;
      break;
    }
    std::string bytes = parsed->uid ? std::string(card) : withUid(card, stem);
    std::error_code error;
    // The name is tested before anything is written: a slash could lead out of the folder, and a
    // hidden name would be passed over by the scan. NoReplace makes a taken name fail instead of
    // overwriting a user's card.
    if (fileName.find('/') != std::string::npos || !isCardFileName(fileName) ||
        !files::writeAtomically(mFolder / fileName, bytes, files::WriteMode::NoReplace, &error)) {
      logWarning(kTag, "imported card cannot be written as %s: %s", fileName.c_str(),
                 error.message().c_str());
      failed = true;
      break;
    }
    written.push_back(fileName);
    // Zero marks a UID seen earlier in this data, as real ids are positive. A second card with it
    // is planned with 0 and an empty file name, matches no person below and adds no id.
    if (parsed->uid) existingUids.emplace(*parsed->uid, 0);
    planned.push_back({std::nullopt, fileName});
  }
  auto undo = [&] {
    for (const std::string& name : written) files::removeItem(mFolder / name);
  };
  if (failed || planned.empty()) {
    undo();
    return std::nullopt;
  }
  // Remembered in memory only, so removeImported can take back imports made through this object,
  // not those of an earlier run.
  mImportedFiles.insert(mImportedFiles.end(), written.begin(), written.end());
  // Scans at once rather than through peopleLocked, since the new ids are needed now whatever the
  // watch reports.
  rescanLocked();
  std::vector<std::int32_t> ids;
  for (const Planned& plan : planned) {
    if (plan.existing && *plan.existing > 0) {
      ids.push_back(*plan.existing);
      continue;
    }
    std::optional<std::int32_t> id;
    for (const Person& person : *mPeople) {
      // A written file holds a single card, hence position 0.
      if (person.fileName == plan.fileName && person.cardIndex == 0) id = person.recordId;
    }
    if (!id) {
      // A duplicate UID within the data: the card that came first answers for it.
      continue;
    }
    ids.push_back(*id);
    if (added) added->push_back(*id);
  }
  if (ids.empty()) {
    undo();
    rescanLocked();
    return std::nullopt;
  }
  return ids;
}

void AddressBook::removeImported(const std::vector<std::int32_t>& recordIds) {
  std::lock_guard<std::mutex> guard(mLock);
  // This snapshot stays alive through the loop and the rescan, so the person references remain
  // valid while files disappear.
  std::shared_ptr<const std::vector<Person>> all = peopleLocked();
  for (std::int32_t id : recordIds) {
    for (const Person& person : *all) {
      if (person.recordId != id) continue;
      auto made = std::find(mImportedFiles.begin(), mImportedFiles.end(), person.fileName);
      if (made == mImportedFiles.end()) continue;  // not made by an import: never removed
      files::removeItem(mFolder / person.fileName);
      // Forgotten once handled, so an id listed twice does not remove the file again, nor a later
      // one of the same name.
      mImportedFiles.erase(made);
    }
  }
  rescanLocked();
}

}  // namespace platform::contacts
