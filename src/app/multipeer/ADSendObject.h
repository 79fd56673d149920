// What a multipeer byte stream carries and whom it tells: send objects queued on the
// stream, which hand it their bytes frame by frame, and the owner of those objects (the
// multipeer service), told of progress and of each object's end.
#pragma once

#include <cstdint>

// An object carried over a multipeer stream.
class ADStreamObject {
 public:
  virtual ~ADStreamObject() = default;
  // The stream object id the owner gave it.
  virtual int32_t objId() const = 0;
};

// An object the stream sends. getBytesMax runs on the stream's thread: a positive count is
// one data frame, 0 the end of the object (the stream then sends the end frame and calls
// eof on the main thread). error (the stream torn down) and canceled come on the thread
// that does so.
class ADSendObject : public ADStreamObject {
 public:
  virtual int32_t getBytesMax(uint8_t* buffer, int32_t max) = 0;
  virtual void eof() = 0;
  virtual void error(const char* text) = 0;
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
