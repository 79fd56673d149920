// Bytes of a received .vcf through the tolerant vCard reader, as the address book and the
// contact model read them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "app/library/BWAddressBook.h"
#include "app/library/BWContactLoader.h"
#include "platform/contacts/VCard.h"

namespace contacts = platform::contacts;
using fuzz::check;

namespace {

// Run on the fully decoded card only, since the photo size is meaningful only once the bytes have
// been decoded.
void checkCard(const contacts::VCard& card) {
  check(card.telephones.size() <= contacts::kMaxValuesPerKind, "TEL lines kept are bounded");
  check(card.emails.size() <= contacts::kMaxValuesPerKind, "EMAIL lines kept are bounded");
  check(card.addresses.size() <= contacts::kMaxValuesPerKind, "ADR lines kept are bounded");
  check(card.photo.size() <= contacts::kMaxCardBytes, "a photo fits in its card");
  // The rule runs one way: a card may say it has a photo and hold no bytes, but bytes without the
  // flag fail.
  check(card.hasPhoto || card.photo.empty(), "photo bytes only with a photo");
  if (auto name = card.compositeName()) {
    check(!name->empty(), "a composite name is never empty");
    fuzz::checkDisplayable(*name);
  }
  for (const auto* list : {&card.telephones, &card.emails, &card.addresses}) {
    for (const contacts::VCardValue& value : *list) {
      // Each value goes through all three label functions whichever list it came from, so a
      // telephone's types also reach the email and address lookups. Their results are dropped; the
      // calls only have to return.
      check(value.types.size() <= 16, "TYPE parameters kept are bounded");
      (void)contacts::telephoneLabelCode(value);
      (void)contacts::emailLabelCode(value);
      (void)contacts::addressLabelCode(value);
    }
  }
}

// The same fields, read with and without decoding the photo (the listing reads without).
bool sameFields(const contacts::VCard& a, const contacts::VCard& b) {
  // Order counts: the same values in another order are a difference. The sizes are compared first,
  // so that indexing y by x's positions stays in range.
  auto values = [](const std::vector<contacts::VCardValue>& x,
                   const std::vector<contacts::VCardValue>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i].types != y[i].types || x[i].customLabel != y[i].customLabel ||
          x[i].value != y[i].value || x[i].parts != y[i].parts) {
        return false;
      }
    }
    return true;
  };
  // The photo's bytes are left out, as one side may have been read without decoding them; whether
  // there is a photo must still agree.
  return a.version == b.version && a.uid == b.uid && a.fullName == b.fullName && a.name == b.name &&
         a.nickname == b.nickname && values(a.telephones, b.telephones) &&
         values(a.emails, b.emails) && values(a.addresses, b.addresses) && a.hasPhoto == b.hasPhoto;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view borrows the input, and the card texts cut from it below do too. Its length comes from
  // size, so zero bytes are ordinary content.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::size_t skipped = 0;
  const std::vector<contacts::CardSpan> spans = contacts::splitCards(text, &skipped);
  check(spans.size() <= contacts::kMaxCardsPerText, "cards of a text are bounded");
  std::size_t previousEnd = 0;
  std::size_t readable = 0;
  for (const contacts::CardSpan& span : spans) {
    check(span.offset >= previousEnd, "cards lie in order and apart");
    check(span.length > 0 && span.length <= text.size() - span.offset, "a card lies in its text");
    check(span.length <= contacts::kMaxCardBytes, "a card is bounded");
    // A span at offset 10 of length 40 sets this to 50, so the next may start at 50 or later, but
    // not at 49.
    previousEnd = span.offset + span.length;
    const std::string_view cardText = text.substr(span.offset, span.length);

    const std::optional<contacts::VCard> listed = contacts::parseCard(cardText, {false});
    const std::optional<contacts::VCard> full = contacts::parseCard(cardText);
    check(listed.has_value() == full.has_value(),
          "a card reads the same whether its photo is decoded or only checked");
    // Only full is tested here; listed is dereferenced below because both were just checked to be
    // present or absent together.
    if (!full) continue;
    ++readable;
    checkCard(*full);
    check(sameFields(*listed, *full), "decoding the photo changes no other field");

    // An imported card without a UID gets one before its END line; nothing else changes.
    const std::string withUid = contacts::withUid(cardText, "fuzz-uid");
    // Read without decoding the photo, as listed was, so the two differ by the added UID alone.
    const std::optional<contacts::VCard> again = contacts::parseCard(withUid, {false});
    check(again.has_value(), "a card given a UID is still readable");
    if (full->uid) {
      check(withUid == cardText, "a card with a UID is kept as it is");
    } else {
      check(again->uid == std::optional<std::string>("fuzz-uid"), "the added UID is read back");
      // The expected card is the first reading with just the UID filled in, so one comparison
      // covers every other field.
      contacts::VCard expected = *listed;
      expected.uid = "fuzz-uid";
      check(sameFields(expected, *again), "adding a UID changes no other field");
    }

    // The structured model the contact screens show.
    BWAddressBook model = BWContactLoader::addressBookFromCard(*full);
    if (full->hasPhoto) model.thumbnailData = full->photo;
    (void)model.description();
    if (model.personName.description()) fuzz::checkDisplayable(*model.personName.description());
  }

  // The whole text is read again in one call: with three spans of which one is unreadable, two
  // cards must come back.
  const std::vector<contacts::VCard> cards = contacts::parseCards(text);
  check(cards.size() == readable, "a text's cards are its readable spans");
  const std::optional<BWAddressBook> book =
      BWAddressBook::addressBookFromVcardString(std::string(text));
  check(book.has_value() == !cards.empty(), "the model of a text exists when a card is readable");
  // A model implies at least one card by the check before, so back() has an element. When the last
  // card has no photo, the thumbnail is not compared.
  if (book && cards.back().hasPhoto) {
    check(book->thumbnailData == cards.back().photo, "the model's photo is the last card's");
  }

  // The encodings on the raw bytes.
  if (auto decoded = contacts::decodeBase64(text)) {
    const std::string encoded = contacts::encodeBase64(decoded->data(), decoded->size(), true);
    // The round trip starts from the decoded bytes, not the input text, because different Base64
    // texts can decode to the same bytes. Comparing optionals also catches an encoding that fails
    // to decode.
    check(contacts::decodeBase64(encoded) == decoded, "Base64 reads back what it wrote");
  }
  if (auto decoded = contacts::decodeQuotedPrintable(text)) {
    // An escape such as "=41" takes three characters and yields one byte, and a plain character
    // yields itself.
    check(decoded->size() <= text.size(), "quoted-printable never grows");
  }
  return 0;
}
