// What a multipeer byte stream carries and whom it tells: send objects queued on the
// stream, which hand it their bytes frame by frame, receive objects that take the frames of
// their id, and the owner of those objects (the multipeer service), told of progress and of
// each object's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// An object carried over a multipeer stream.
class ADStreamObject {
 public:
  virtual ~ADStreamObject() = default;
  // The stream object id the owner gave it.
  virtual std::int32_t objId() const = 0;
};

// An object the stream sends. getBytesMax runs on the stream's thread: a positive count is
// one data frame, 0 the end of the object (the stream then sends the end frame and calls
// eof on the main thread), a negative count a failure (the stream sends an error frame and
// calls error). error (also when the stream is torn down) and canceled come on the thread
// that does so.
class ADSendObject : public ADStreamObject {
 public:
  virtual std::int32_t getBytesMax(std::uint8_t* buffer, std::int32_t max) = 0;
  virtual void eof() = 0;
  virtual void error(const std::optional<std::string>& text) = 0;
  virtual void canceled() = 0;
};

// An object the stream fills with the frames of its id.
class ADReceiveObject : public ADStreamObject {
 public:
  // The payload of the next data frame, valid during the call. Stream thread.
  virtual void getBytesLength(const std::uint8_t* bytes, std::int32_t length) = 0;
  virtual void eof() = 0;
  virtual void error(const std::string& text) = 0;
  virtual void canceled() = 0;
};

// The owner of send and receive objects.
class BWAirDropSenderOrReceiveDelegate {
 public:
  virtual ~BWAirDropSenderOrReceiveDelegate() = default;
  virtual void postProgress(ADStreamObject& object) = 0;
  virtual void finished(ADStreamObject& object) = 0;
  virtual void errored(ADStreamObject& object) = 0;
  virtual void cancled(ADStreamObject& object) = 0;
};
