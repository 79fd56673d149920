// One exchange with the feedback service: the text the user sent and, once it has arrived,
// the reply. Stored as one row of the table feedback.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/foundation/database/BWDatabaseModel.h"

class BWFeedback : public BWDatabaseModel {
 public:
  using Date = std::chrono::system_clock::time_point;

  // The exchange's id, unique in the table; every value of 32 bits is stored and found alike.
  uint32_t feedbackId() const { return mFeedbackId; }
  void setFeedbackId(uint32_t id) { mFeedbackId = id; }
  // When the message was sent, and when the reply came (absent while none).
  const std::optional<Date>& createDate() const { return mCreateDate; }
  void setCreateDate(std::optional<Date> date) { mCreateDate = date; }
  const std::optional<Date>& replyDate() const { return mReplyDate; }
  void setReplyDate(std::optional<Date> date) { mReplyDate = date; }
  // The text the user sent, and the reply text (absent while none).
  const std::optional<std::string>& content() const { return mContent; }
  void setContent(std::optional<std::string> content) { mContent = std::move(content); }
  const std::optional<std::string>& reply() const { return mReply; }
  void setReply(std::optional<std::string> reply) { mReply = std::move(reply); }

 private:
  uint32_t mFeedbackId = 0;
  std::optional<Date> mCreateDate;
  std::optional<Date> mReplyDate;
  std::optional<std::string> mContent;
  std::optional<std::string> mReply;
};
