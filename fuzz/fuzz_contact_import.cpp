// Bytes of a received .vcf imported into an address book (a folder of cards in a scratch
// folder), as importing a received contact does: every readable card becomes a person of its
// own, its bytes kept, and nothing else in the folder changes.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/contacts/AddressBook.h"
#include "platform/contacts/VCard.h"

namespace contacts = platform::contacts;
namespace fs = std::filesystem;
using fuzz::check;

namespace {

// A person the book holds before every import, with a UID an input may repeat.
constexpr const char* kResident =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:resident-1\r\nFN:Resident Person\r\n"
    "N:Person;Resident;;;\r\nTEL;TYPE=CELL:+1 555 0100\r\nEND:VCARD\r\n";

std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // One book for the run, its folder emptied before each input: closing the folder's
  // change watch costs the kernel tens of milliseconds.
  static const fs::path folder = fuzz::Scratch::fresh("contacts");
  // The id index lives outside the folder, as the application keeps it in its home.
  static const fs::path index = fuzz::Scratch::fresh("contacts-index") / "contact-ids";
  static const std::shared_ptr<contacts::AddressBook> book =
      contacts::AddressBook::open(folder, index);
  check(book != nullptr, "a scratch address book opens");
  fuzz::Scratch::clear(folder);
  std::ofstream(folder / "resident.vcf", std::ios::binary) << kResident;
  const std::size_t before = book->people()->size();
  check(before == 1, "the resident card is read");
  const std::int32_t residentId = book->people()->front().recordId;
  const std::set<std::string> filesBefore = filesIn(folder);

  std::size_t readable = 0;
  std::set<std::string> uids;
  for (const contacts::CardSpan& span : contacts::splitCards(text)) {
    const std::string_view card = text.substr(span.offset, span.length);
    if (auto parsed = contacts::parseCard(card, {false})) {
      ++readable;
      if (parsed->uid) uids.insert(*parsed->uid);
    }
  }

  int counter = 0;
  std::vector<std::int32_t> added;
  const std::optional<std::vector<std::int32_t>> ids = book->importCards(
      text, [&] { return "imported-" + std::to_string(counter++); }, &added);

  const auto people = book->people();
  if (!ids) {
    // Nothing readable, or a write failed: the folder is as it was.
    check(readable == 0, "an import of readable cards succeeds in a writable folder");
    check(filesIn(folder) == filesBefore, "a failed import leaves the folder as it was");
    check(people->size() == before, "a failed import adds no one");
    return 0;
  }
  check(readable > 0, "an import succeeds only with a readable card");
  check(!ids->empty() && ids->size() <= readable, "one id per readable card at most");
  check(added.size() <= ids->size(), "the added people are among the answered");
  check(people->size() == before + added.size(), "each added id is one new person");
  for (std::int32_t id : *ids) {
    check(id > 0, "record ids are positive");
    check(book->person(id).has_value(), "an answered id names a person of the book");
  }
  if (uids.count("resident-1")) {
    check(std::find(ids->begin(), ids->end(), residentId) != ids->end(),
          "a card whose UID is in the book answers the existing person");
  }
  for (std::int32_t id : added) {
    check(id != residentId, "an import never answers an old person as added");
    const std::optional<contacts::Person> person = book->person(id);
    check(person && person->fileName.rfind("imported-", 0) == 0,
          "an added person lives in a file the import made");
    check(person->card.uid.has_value(), "every imported card has a UID");
    // The person's bytes are the received card's, give or take the UID line added.
    const std::optional<std::vector<std::uint8_t>> bytes = book->vcardData(id);
    check(bytes && bytes->size() == person->length, "a person's card is its bytes");
    (void)book->photo(id);
  }
  // Everything the import wrote sits directly in the folder under the names it chose.
  for (const std::string& name : filesIn(folder)) {
    check(filesBefore.count(name) || name.rfind("imported-", 0) == 0,
          "an import writes only its own files");
    if (name.rfind("imported-", 0) != 0) continue;
    check(std::any_of(people->begin(), people->end(),
                      [&](const contacts::Person& person) { return person.fileName == name; }),
          "every file an import wrote holds a person");
  }
  check(fs::exists(folder / "resident.vcf"), "an import never removes an existing card");

  // Undoing the import removes exactly its files.
  book->removeImported(added);
  check(book->people()->size() == before, "undoing an import removes what it added");
  check(book->person(residentId).has_value(), "undoing an import keeps the resident");
  return 0;
}
