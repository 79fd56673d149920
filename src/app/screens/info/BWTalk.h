// One bubble of the feedback conversation: a message the user sent, or a reply of the service
// (the fixed welcome text is a reply without a date).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/image/TextMeasure.h"

class BWTalk {
 public:
  using Date = std::chrono::system_clock::time_point;
  enum : std::int32_t { TalkMine = 0, TalkSite = 1 };

  explicit BWTalk(std::int32_t type = TalkMine) : talkType(type) {}

  std::int32_t talkType = TalkMine;
  std::string content;
  std::optional<Date> datetime;

  // "BWTalk[talkType=%d, datetime=%@, content=%@]".
  std::string description() const;

  // What the bubble shows of the content: its lines kept, every other control or bidi
  // character and every invalid byte as a visible escape, and no more than kMaxShownBytes
  // (a longer text ends in "…"). Made once.
  static constexpr std::size_t kMaxShownBytes = 16 * 1024;
  const std::string& shownContent() const;
  // The date as the bubble shows it ("yyyy-MM-dd"), "" without one.
  std::string shownDate() const;

  // The text's and the date's sizes within a width, measured once per width: a long
  // conversation lays its rows out without measuring each text again.
  struct Measure {
    double width = -1;
    platform::Size text;
    double dateHeight = 0;
  };
  const Measure& measure(double width) const;

 private:
  mutable std::optional<std::string> mShown;
  mutable Measure mMeasure;
};
