// One pair of named byte streams between this device and a peer: the output stream this
// device opened towards the peer and the input stream the peer opened towards it, under the
// same name. A thread of the stream's own multiplexes any number of send objects and receive
// objects over the pair by cutting their data into frames tagged with an object id
// (ADStreamFrame.h).
//
// Writing: one batch of up to 16 frames in flight, written at once. For each frame the first
// send object of the queue gives up to 10240 bytes and goes back to the end of the queue
// (objects take turns frame by frame); an object that gives 0 bytes ends with an end frame
// and hears eof once the batch holding it was written; one that gives a negative count
// failed: an error frame with no text goes out, it hears error with no text and is not
// queued again.
// Cancelling a queued object puts a cancel frame with its id at its place in the queue.
//
// Reading: large blocks from the socket into the assembler; each frame goes to the registered
// receive object of its id or, when none is registered, to the one the delegate gives. Data
// runs on the stream thread; end, error and cancel are delivered on the main queue in frame
// order. A frame of a length outside 0..10240 or with a wrong trailer tears the stream down.
//
// Teardown (the peer's stream failing, the owning session ending, the owner): every queued
// send object and every registered receive object hears error once (so a running download
// ends and can be returned to waiting), both tables are emptied and the thread ends within
// one 0.1 s slice, closing both directions (the peer reads the end of this side's output).
//
// The send queue and the receive table are shared between the owner's threads and the stream
// thread, guarded by one mutex; no object's method is called while it is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/multipeer/ADSendObject.h"
#include "platform/multipeer/NearbySession.h"

class ADStream;

class ADStreamDelegate {
 public:
  virtual ~ADStreamDelegate() = default;
  // A frame arrived for an id with no registered receive object (stream thread); the stream
  // does not register what is returned.
  virtual std::shared_ptr<ADReceiveObject> needReceiveObjectStream(std::int32_t objId,
                                                                   ADStream& stream) = 0;
  // A control message from this stream's peer, sent as session data.
  virtual void receiveADataStream(const std::vector<std::uint8_t>& data, ADStream& stream) = 0;
};

class ADStream : public std::enable_shared_from_this<ADStream> {
 public:
  // Runs a task on the application's main thread, asynchronously, in order.
  using MainQueue = std::function<void(std::function<void()>)>;

  // Starts the stream thread. An empty main queue means the shared dispatcher's main loop.
  static std::shared_ptr<ADStream> create(std::string name, MainQueue main = {});
  // Tears down, closes both streams and ends the thread.
  ~ADStream();
  ADStream(const ADStream&) = delete;
  ADStream& operator=(const ADStream&) = delete;

  const std::string& name() const { return mName; }
  void setDelegate(std::weak_ptr<ADStreamDelegate> delegate);
  // The framework session the stream's output is opened on and its data is sent over.
  void setSession(std::weak_ptr<platform::multipeer::NearbySession> session);
  std::shared_ptr<platform::multipeer::NearbySession> session() const;

  void setInputStream(std::unique_ptr<platform::multipeer::NearbyByteStream> input);
  void setOutputStream(std::unique_ptr<platform::multipeer::NearbyByteStream> output);
  void receiveAStream(std::unique_ptr<platform::multipeer::NearbyByteStream> input) {
    setInputStream(std::move(input));
  }
  // The peer's input for this stream, taken only when none came before; false otherwise.
  bool receiveAStreamOnce(std::unique_ptr<platform::multipeer::NearbyByteStream> input);
  // Opens this side's output towards the session's peer under the stream's name, once: later
  // calls (the session saying connected after the peer's stream came) do nothing.
  void sessionConnected();

  void sendObject(const std::shared_ptr<ADSendObject>& object);
  void receiveObject(const std::shared_ptr<ADReceiveObject>& object);
  // A queued send object is replaced by a cancel frame and hears canceled; an object not
  // queued is removed from the receive table (when it is a receive object) and hears canceled.
  void cancel(const std::shared_ptr<ADSendObject>& object);
  void cancel(const std::shared_ptr<ADReceiveObject>& object);

  // Sends a control message to the peer as reliable session data; ignored without a session.
  void sendData(const std::vector<std::uint8_t>& data);
  void receiveAData(const std::vector<std::uint8_t>& data);

  void notifyDestory();
  bool tornDown() const { return mCancel.load(); }
  // Reads what the peer sent up to the end of its direction (or until the limit passes, or
  // the stream is torn down), then runs `then` on the main queue: after the end calls of
  // every frame read before, so the objects the peer finished hear their end first. With no
  // time at all, it reads what has arrived so far.
  void readToEnd(std::chrono::milliseconds limit, std::function<void()> then);
  // Waits until every queued object and cancel frame has gone out and the output stream has
  // taken the last frame's bytes; false on time-out or when the stream was torn down.
  bool waitSent(std::chrono::milliseconds limit);
  // Waits until the control messages sent so far have been written to the session's
  // connection; true without a session.
  bool waitDataSent(std::chrono::milliseconds limit);
  // Waits until the stream thread has ended; false on time-out.
  bool waitFinished(std::chrono::milliseconds limit);

  std::vector<std::shared_ptr<ADSendObject>> sendObjs() const;
  std::vector<std::shared_ptr<ADReceiveObject>> receiveObjs() const;

 private:
  ADStream(std::string name, MainQueue main);
  struct Entry {
    std::shared_ptr<ADSendObject> object;
    std::int32_t cancelId = 0;  // with no object: the cancel frame that stands in for one
  };
  void run();
  void wake();
  void tryReceive();
  void trySend();
  // Builds the next frame of the send queue at the end of the batch; false when there is
  // none (the queue is empty or the stream was torn down).
  bool appendFrame();
  // Tells the objects that ended in the batch: eof (or their error) once it was written
  // whole, error when it never will be.
  void tellEnded(bool written);
  void frame(std::int32_t id, std::uint8_t type, const std::uint8_t* payload, std::int32_t length);
  void tearDown(const std::string& why);

  const std::string mName;
  const MainQueue mMain;
  int mWake = -1;  // eventfd that ends the thread's wait
  std::thread mThread;
  std::atomic<bool> mCancel{false};

  mutable std::mutex mMutex;
  std::weak_ptr<ADStreamDelegate> mDelegate;                  // guarded by mMutex
  std::weak_ptr<platform::multipeer::NearbySession> mSession;  // guarded by mMutex
  std::vector<Entry> mSendObjs;                               // guarded by mMutex
  std::vector<std::shared_ptr<ADReceiveObject>> mReceiveObjs;  // guarded by mMutex
  // The object whose chunk the stream thread is taking (out of the queue meanwhile), and
  // whether it was cancelled or torn down during that.
  std::shared_ptr<ADSendObject> mCurrent;  // guarded by mMutex
  bool mCurrentCancelled = false;          // guarded by mMutex
  std::unique_ptr<platform::multipeer::NearbyByteStream> mPendingInput;   // guarded by mMutex
  std::unique_ptr<platform::multipeer::NearbyByteStream> mPendingOutput;  // guarded by mMutex
  bool mFinished = false;                                     // guarded by mMutex
  bool mInputGiven = false;                                   // guarded by mMutex
  bool mOutputAsked = false;                                  // guarded by mMutex
  // Nothing is queued or in flight: the stream thread found the queue empty after the output
  // took the last frame. Cleared by whatever queues an object or a cancel frame.
  bool mSent = true;                                          // guarded by mMutex
  std::condition_variable mFinishedChanged;
  std::condition_variable mSentChanged;
  // A read to the end of the input asked for: what runs after it, and by when it must.
  std::function<void()> mAfterInput;                                  // guarded by mMutex
  std::chrono::steady_clock::time_point mAfterInputBy;                // guarded by mMutex
  // Reads of the input begun by the stream thread, and the one that must have begun before
  // what waits for the input runs.
  std::uint64_t mReadPasses = 0;                                      // guarded by mMutex
  std::uint64_t mAfterInputPass = 0;                                  // guarded by mMutex
  void checkReadToEnd();

  // Stream thread only.
  std::unique_ptr<platform::multipeer::NearbyByteStream> mInput;
  std::unique_ptr<platform::multipeer::NearbyByteStream> mOutput;
  bool mInputEnded = false;
  std::vector<std::uint8_t> mScratch;  // the batch of frames in flight is built here
  std::size_t mInFlight = 0;           // bytes of the batch in flight
  std::size_t mWritten = 0;            // of which the output stream accepted
  std::vector<std::uint8_t> mReadBlock;
  // Objects whose last frame (end: true, error: false) is in the batch in flight.
  std::vector<std::pair<std::shared_ptr<ADSendObject>, bool>> mEnded;
  class Assembler;
  std::unique_ptr<Assembler> mAssembler;
};
