// State files in the program's home and the user's configuration, as the program reads them
// back: the address book's id index (at home, or left in the contacts folder by an earlier
// version), a date text of the database (as the history and the feedback tables keep their
// times), and the desktop's user-dirs file. The first byte of an input picks the file, the
// rest is its bytes.
//
// The address book is a folder of four cards (two with a UID, two without, one file holding
// two) beside the index: every card is a person with an id of its own, the ids an index gave
// its cards stay theirs, a book opened again gives every card the same id, an index set aside
// as unreadable keeps its bytes, and an index left in the folder leaves it. A date text read
// is written back as the same text (the seconds "60" aside); the time zone is UTC. A folder
// the user-dirs file names is an absolute path without a NUL, and one given as "$HOME/..."
// lies inside the home.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/contacts/AddressBook.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/UserDirs.h"

namespace fs = std::filesystem;
using fuzz::check;
using platform::contacts::AddressBook;

namespace {

enum Kind { Index, LegacyIndex, DateText, UserDirsFile, kKinds };

// The cards of the book, by file: their UIDs give the keys "u:<uid>", the others
// "f:<file>#<place>".
const std::map<std::string, std::string> kCards = {
    {"ann.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:uid-ann\r\nFN:Ann\r\nEND:VCARD\r\n"},
    {"bob.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEND:VCARD\r\n"},
    {"two.vcf",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:uid-cid\r\nFN:Cid\r\nEND:VCARD\r\n"
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dee\r\nEND:VCARD\r\n"},
};
constexpr std::size_t kPeople = 4;

// The key of a person as the book keeps it in its index.
std::string keyOf(const platform::contacts::Person& person) {
  if (person.card.uid && !person.card.uid->empty()) return "u:" + *person.card.uid;
  return "f:" + person.fileName + "#" + std::to_string(person.cardIndex);
}

// The ids a sound index gives the book's keys: its lines "<id> <key>", read simply (the
// book's keys hold no character the index escapes).
std::map<std::string, std::int32_t> idsIn(std::string_view index) {
  std::map<std::string, std::int32_t> ids;
  std::size_t at = 0;
  while (at < index.size()) {
    const std::size_t end = std::min(index.find('\n', at), index.size());
    const std::string line(index.substr(at, end - at));
    at = end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    if (line.find_first_not_of("0123456789") != space || space > 10) continue;
    ids[line.substr(space + 1)] = static_cast<std::int32_t>(std::stoll(line.substr(0, space)));
  }
  return ids;
}

std::set<fs::path> setAside(const fs::path& index) {
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(index.parent_path())) {
    if (entry.path().filename().string().rfind(index.filename().string() + ".corrupt", 0) == 0) {
      found.insert(entry.path());
    }
  }
  return found;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void addressBook(std::string_view bytes, bool legacy) {
  const fs::path root = fuzz::Scratch::fresh("book");
  const fs::path folder = root / "contacts";
  const fs::path index = root / "state" / "contact-ids";
  fs::create_directories(folder);
  fs::create_directories(index.parent_path());
  for (const auto& [name, text] : kCards) std::ofstream(folder / name, std::ios::binary) << text;
  std::ofstream(legacy ? folder / AddressBook::kLegacyIndexName : index, std::ios::binary) << bytes;

  std::map<std::string, std::int32_t> first;
  {
    const auto book = AddressBook::open(folder, index);
    check(book != nullptr, "the book opens");
    const auto people = book->people();
    check(people->size() == kPeople, "every card is a person");
    std::set<std::int32_t> ids;
    for (const auto& person : *people) {
      check(person.recordId > 0, "a record id is positive");
      check(ids.insert(person.recordId).second, "a record id is one person's");
      first[keyOf(person)] = person.recordId;
    }
  }
  const std::set<fs::path> aside = setAside(index);
  check(aside.size() <= 1, "an index is set aside once");
  for (const fs::path& path : aside) {
    check(contentOf(path) == bytes, "an index set aside keeps its bytes");
  }
  if (aside.empty() && !bytes.empty()) {
    // The index was read: the ids it gave the book's cards are theirs still.
    for (const auto& [key, id] : idsIn(bytes)) {
      auto it = first.find(key);
      check(it == first.end() || it->second == id, "a card keeps the id its index gave", key);
    }
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    check(kCards.count(entry.path().filename().string()) == 1, "the folder holds the cards alone",
          entry.path().filename().string());
  }

  // The book opened again, from the index it wrote.
  const auto again = AddressBook::open(folder, index);
  check(again != nullptr, "the book opens again");
  for (const auto& person : *again->people()) {
    check(first.at(keyOf(person)) == person.recordId, "a card keeps its id in a book opened again",
          keyOf(person));
  }
  check(setAside(index) == aside, "an index the book wrote reads back");
}

void dateText(std::string_view bytes) {
  const std::string text(bytes);
  const auto read = BWUtils::dateFromDbString(text);
  if (!read) return;
  const std::string written = BWUtils::stringForDbFromDate(*read);
  check(written == text || (text.size() == 19 && text.substr(17) == "60"),
        "a date text reads back as itself", text);
}

// The value of the first line that sets the folder, as the file holds it.
std::optional<std::string_view> lineValue(std::string_view file, const std::string& name) {
  const std::string key = "XDG_" + name + "_DIR=\"";
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t end = std::min(file.find('\n', at), file.size());
    const std::string_view line = file.substr(at, end - at);
    at = end + 1;
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return std::nullopt;
}

void userDirs(std::string_view bytes) {
  const fs::path config = fuzz::Scratch::fresh("config");
  std::ofstream(config / "user-dirs.dirs", std::ios::binary) << bytes;
  const std::string home = "/home/fuzz";
  for (const char* name : {"DOWNLOAD", "MUSIC", "PICTURES", "DOCUMENTS"}) {
    const auto folder = platform::userDirsFolder(config / "user-dirs.dirs", name, home);
    if (!folder) continue;
    const std::string path = folder->native();
    check(folder->is_absolute(), "a user folder is an absolute path", path);
    check(path.find('\0') == std::string::npos, "a user folder holds no NUL", path);
    const auto value = lineValue(bytes, name);
    check(value.has_value(), "a user folder is named by its line", path);
    if (value->rfind("$HOME", 0) == 0) {
      check(path == home || path.rfind(home + "/", 0) == 0, "a folder of the home lies in it",
            path);
    }
  }
  const fs::path downloads = platform::AppHome::downloadFolder(config.c_str(), home.c_str());
  check(downloads.is_absolute(), "the download folder is an absolute path", downloads.native());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  // Date texts are local times: read and written in one zone without summer time.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (static_cast<Kind>(data[0] % kKinds)) {
    case Index:
      addressBook(bytes, false);
      break;
    case LegacyIndex:
      addressBook(bytes, true);
      break;
    case DateText:
      dateText(bytes);
      break;
    case UserDirsFile:
      userDirs(bytes);
      break;
    case kKinds:
      break;
  }
  return 0;
}
