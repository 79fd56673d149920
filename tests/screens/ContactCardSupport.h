// How a screen shows a contact: the texts of the contact card presented over it, top to
// bottom. The receive screen and the history open a contact through the same card, so their
// tests compare what they show with one list.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/library/BWContactLoader.h"
#include "app/screens/transfer/BWPersonViewController.h"
#include "fixtures/TempDir.h"
#include "fixtures/VCardFixtures.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/View.h"

namespace contact_card_test {

// The card of fixtures/VCardFixtures.h's kAppleCard: its name, numbers and e-mail address (the
// address book's model of a person leaves the organisation out).
inline const std::vector<std::string> kAnnLeeCard = {"Ann Lee", "+47 555 0100", "555 0101",
                                                     "ann@example.org"};

// The lines of the card on `presented` (empty when it is no contact card), by their place on
// the screen.
inline std::vector<std::string> cardLines(platform::ui::ViewController* presented) {
  auto* card = dynamic_cast<BWPersonViewController*>(presented);
  if (!card || !card->view()) return {};
  std::vector<std::pair<double, std::string>> lines;
  for (const auto& child : card->view()->subviews()) {
    if (auto* label = dynamic_cast<platform::ui::Label*>(child.get())) {
      lines.emplace_back(label->frame().origin.y, label->text());
    }
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& line : lines) out.push_back(std::move(line.second));
  return out;
}

// kAppleCard imported into the address book of the home, as a received contact is: its
// record id, which a received item names the person by (empty when the import failed).
inline std::string importAnnLee(const std::filesystem::path& home) {
  testing_support::writeText(home / "in.vcf", testing_support::kAppleCard);
  auto person = BWContactLoader::contactItemBySingleVCardFilePath((home / "in.vcf").string());
  return person && person->contentId() ? *person->contentId() : std::string();
}

// The person of that record id deleted from the address book by its owner; false when it was
// not there to delete.
inline bool deleteFromAddressBook(const std::string& id) {
  auto book = BWContactLoader::createAddressBookRef();
  if (!book) return false;
  const auto card = book->person(std::stoi(id));
  return card && std::filesystem::remove(book->folder() / card->fileName);
}

}  // namespace contact_card_test
