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
  std::vector<int32_t> sectionOfBucket;  // the index's bucket -> our section
  // A collator is not safe for concurrent use of one instance's compare buffers.
  mutable std::mutex lock;
};

MusicCollation::MusicCollation(const std::string& localeName) : mImpl(std::make_unique<Impl>()) {
  icu::Locale locale =
      localeName.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(localeName.c_str());
  // Without a language setting (LANG=C gives en_US_POSIX) names would sort by code
  // point, lower case after "Z"; English order is what such a user expects.
  if (std::string(locale.getVariant()) == "POSIX" || std::string(locale.getLanguage()).empty()) {
    locale = icu::Locale::getEnglish();
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::AlphabeticIndex builder(locale, status);
  if (U_SUCCESS(status)) mImpl->index.reset(builder.buildImmutableIndex(status));
  if (U_FAILURE(status)) mImpl->index.reset();
  status = U_ZERO_ERROR;
  mImpl->collator.reset(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status)) mImpl->collator.reset();
  // The letters' sections, then one "#" for every name before, between or after them
  // (digits, symbols, other scripts), as the music page's index shows it.
  if (mImpl->index) {
    for (int32_t i = 0; i < mImpl->index->getBucketCount(); ++i) {
      const icu::AlphabeticIndex::Bucket* bucket = mImpl->index->getBucket(i);
      if (bucket->getLabelType() != U_ALPHAINDEX_NORMAL) {
        mImpl->sectionOfBucket.push_back(-1);
        continue;
      }
      std::string label;
      bucket->getLabel().toUTF8String(label);
      mImpl->sectionOfBucket.push_back(static_cast<int32_t>(mTitles.size()));
      mTitles.push_back(label);
    }
  }
  mTitles.push_back("#");
  for (int32_t& section : mImpl->sectionOfBucket) {
    if (section < 0) section = static_cast<int32_t>(mTitles.size() - 1);
  }
}

MusicCollation::~MusicCollation() = default;

std::size_t MusicCollation::sectionOf(const std::string& name) const {
  const std::size_t other = mTitles.size() - 1;
  if (!mImpl->index) return other;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t bucket = mImpl->index->getBucketIndex(icu::UnicodeString::fromUTF8(name), status);
  if (U_FAILURE(status) || bucket < 0 || static_cast<std::size_t>(bucket) >= mImpl->sectionOfBucket.size()) {
    return other;
  }
  return static_cast<std::size_t>(mImpl->sectionOfBucket[static_cast<std::size_t>(bucket)]);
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
