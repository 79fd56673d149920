#include "platform/music/MusicCollation.h"

#include <mutex>

#include <unicode/alphaindex.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace platform::music {

struct MusicCollation::Impl {
  std::unique_ptr<icu::AlphabeticIndex::ImmutableIndex> index;
  std::unique_ptr<icu::Collator> collator;
  // A collator is not safe for concurrent use of one instance's compare buffers.
  mutable std::mutex lock;
};

MusicCollation::MusicCollation(const std::string& localeName) : mImpl(std::make_unique<Impl>()) {
  const icu::Locale locale =
      localeName.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(localeName.c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::AlphabeticIndex builder(locale, status);
  if (U_SUCCESS(status)) mImpl->index.reset(builder.buildImmutableIndex(status));
  if (U_FAILURE(status)) mImpl->index.reset();
  status = U_ZERO_ERROR;
  mImpl->collator.reset(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status)) mImpl->collator.reset();
  if (mImpl->index) {
    for (int32_t i = 0; i < mImpl->index->getBucketCount(); ++i) {
      std::string label;
      mImpl->index->getBucket(i)->getLabel().toUTF8String(label);
      mTitles.push_back(label);
    }
  }
  if (mTitles.empty()) mTitles.push_back("#");
}

MusicCollation::~MusicCollation() = default;

std::size_t MusicCollation::sectionOf(const std::string& name) const {
  if (!mImpl->index) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t bucket = mImpl->index->getBucketIndex(icu::UnicodeString::fromUTF8(name), status);
  if (U_FAILURE(status) || bucket < 0 || static_cast<std::size_t>(bucket) >= mTitles.size()) return 0;
  return static_cast<std::size_t>(bucket);
}

int MusicCollation::compare(const std::string& a, const std::string& b) const {
  if (!mImpl->collator) return a.compare(b);
  std::lock_guard<std::mutex> guard(mImpl->lock);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = mImpl->collator->compareUTF8(a, b, status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : result == UCOL_EQUAL ? 0 : 1;
}

}  // namespace platform::music
