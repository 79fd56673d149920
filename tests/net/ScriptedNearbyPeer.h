// A scripted peer on the nearby wire, for tests that attack a `brindlow` instance the way a
// hostile device could: it finds or advertises over link-local beacons, invites or accepts a
// session with the context it likes, opens its half of the stream pair and then writes whatever
// the script says: well-formed frames, broken ones, control messages of any shape. What comes
// back (frames of the peer's stream, its control messages) is collected for the script to
// judge. Built on the platform's own nearby layer, so that everything below the frames is what
// a real instance speaks. Runs inside a namespace child; not thread-safe across scripts.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/multipeer/ADStreamFrame.h"
#include "platform/multipeer/NearbyDiscovery.h"
#include "platform/multipeer/NearbySession.h"

namespace brindlow::test {

class ScriptedNearbyPeer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Frame {
    std::int32_t id = 0;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
  };

  explicit ScriptedNearbyPeer(std::string name) : mName(std::move(name)) {
    mShared = std::make_shared<Shared>();
    mNode = platform::multipeer::NearbyNode::create();
  }
  ~ScriptedNearbyPeer() {
    mOutput.reset();
    mInput.reset();
    if (mSession) mSession->disconnect();
    if (mAdvertiser) mAdvertiser->stop();
    if (mBrowser) mBrowser->stop();
    mNode->stop();
  }

  // Advertises as a receiver with `info` and accepts the first invitation that comes.
  bool advertise(const std::map<std::string, std::string>& info) {
    auto shared = mShared;
    if (!mNode->start(mName, [shared](const auto& invitation, const auto& session) {
          std::lock_guard<std::mutex> lock(shared->mutex);
          if (shared->session) return false;
          shared->session = session;
          shared->invitationPort = invitation.peer->location().port;
          shared->invitationAddress = invitation.peer->location().address;
          shared->invitationInterface = invitation.peer->location().interface;
          session->setHandlers(handlers(shared));
          shared->changed.notify_all();
          return true;
        })) {
      return false;
    }
    mAdvertiser = std::make_unique<platform::multipeer::NearbyAdvertiser>();
    return mAdvertiser->start(mName, mNode->port(), info);
  }

  // Waits for an invitation (advertise() first), then for the peer's stream, and opens this
  // side's half of the pair under the same name.
  bool acceptPair(std::chrono::milliseconds wait, std::string* why) {
    if (!waitFor(wait, [&] { return mShared->session && mShared->streamName; })) {
      *why = "no invitation with a stream came";
      return false;
    }
    mSession = mShared->session;
    return openOutput(*mShared->streamName, why) && takeInput(wait, why);
  }

  // Browses for the peer named `name`, invites it with `context` and opens the stream pair.
  bool invite(const std::string& name, const std::string& context,
              std::chrono::milliseconds wait, std::string* why) {
    auto shared = mShared;
    if (!mNode->start(mName, [](const auto&, const auto&) { return false; })) {
      *why = "the node does not start";
      return false;
    }
    mBrowser = std::make_unique<platform::multipeer::NearbyBrowser>();
    mBrowser->start({[shared, name](const platform::multipeer::NearbyPeer& peer) {
                       std::lock_guard<std::mutex> lock(shared->mutex);
                       if (peer.name == name && !shared->found) {
                         shared->found = platform::multipeer::nearbyPeerIdOf(peer);
                         shared->changed.notify_all();
                       }
                     },
                     [](const std::string&) {}});
    if (!waitFor(wait, [&] { return shared->found != nullptr; })) {
      *why = "no peer named " + name + " was found";
      return false;
    }
    mSession = mNode->invite(shared->found,
                             std::vector<std::uint8_t>(context.begin(), context.end()),
                             handlers(shared));
    if (!mSession || !waitFor(wait, [&] {
          return mSession->state() == platform::multipeer::NearbySession::State::Connected;
        })) {
      *why = "the invitation was not accepted";
      return false;
    }
    return openOutput("scripted-pair", why) && takeInput(wait, why);
  }

  // Where the inviting instance listens (from its invitation).
  std::uint16_t inviterPort() const { return mShared->invitationPort; }
  std::string inviterAddress() const { return mShared->invitationAddress; }
  unsigned inviterInterface() const { return mShared->invitationInterface; }

  // Writes the bytes on this side's stream, all of them, waiting as long as the peer reads.
  bool sendRaw(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::size_t done = 0;
    const auto end = Clock::now() + wait;
    while (done < bytes.size()) {
      const ssize_t n = mOutput->write(bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      if (Clock::now() > end) return false;
      pollfd p{mOutput->fd(), POLLOUT, 0};
      ::poll(&p, 1, 50);
      drainInput();  // the peer may be writing to us meanwhile
    }
    return true;
  }
  bool sendFrame(std::int32_t id, ADFrameType type, const std::vector<std::uint8_t>& payload = {}) {
    return sendRaw(makeADFrame(id, static_cast<std::uint8_t>(type), payload));
  }
  // A whole object: its bytes in frames of at most 10240 bytes, then its end frame.
  bool sendObject(std::int32_t id, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kADMaxPayload) {
      const std::size_t n = std::min<std::size_t>(kADMaxPayload, bytes.size() - at);
      if (!sendFrame(id, ADFrameType::Data,
                     std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                               bytes.begin() + static_cast<long>(at + n)))) {
        return false;
      }
    }
    return sendFrame(id, ADFrameType::End);
  }
  // A control message as session data.
  bool sendControl(const std::string& text) {
    return mSession && mSession->sendData(std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  // Reads the peer's stream until `done` holds for the frames read so far (all of them kept
  // in frames()); false on time-out or when the stream ends or breaks.
  bool readUntil(const std::function<bool(const std::vector<Frame>&)>& done,
                 std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    while (!done(mFrames)) {
      if (Clock::now() > end || mInputBroken) return false;
      pollfd p{mInput->fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
      drainInput();
    }
    return true;
  }
  const std::vector<Frame>& frames() const { return mFrames; }
  // The frames of one object id, in order.
  std::vector<Frame> framesOf(std::int32_t id) const {
    std::vector<Frame> out;
    for (const auto& f : mFrames) {
      if (f.id == id) out.push_back(f);
    }
    return out;
  }
  // Reads for a while, keeping everything.
  void readFor(std::chrono::milliseconds wait) {
    readUntil([](const auto&) { return false; }, wait);
  }

  // The next control message from the peer, waiting up to `wait`.
  std::optional<std::string> nextControl(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mShared->mutex);
        if (!mShared->controls.empty()) {
          std::string text = std::move(mShared->controls.front());
          mShared->controls.pop_front();
          return text;
        }
      }
      if (Clock::now() > end) return std::nullopt;
      // The stream is read meanwhile: the peer may block on writing to us.
      pollfd p{mInput->fd(), POLLIN, 0};
      ::poll(&p, 1, 20);
      drainInput();
    }
  }

  bool connected() const {
    return mSession &&
           mSession->state() == platform::multipeer::NearbySession::State::Connected;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<platform::multipeer::NearbySession> session;
    platform::multipeer::NearbyPeerId found;
    std::optional<std::string> streamName;
    std::unique_ptr<platform::multipeer::NearbyByteStream> input;
    std::deque<std::string> controls;
    std::uint16_t invitationPort = 0;
    std::string invitationAddress;
    unsigned invitationInterface = 0;
  };

  static platform::multipeer::NearbySession::Handlers handlers(const std::shared_ptr<Shared>& shared) {
    platform::multipeer::NearbySession::Handlers h;
    h.data = [shared](std::vector<std::uint8_t> data) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->controls.emplace_back(data.begin(), data.end());
      shared->changed.notify_all();
    };
    h.stream = [shared](const std::string& name,
                        std::unique_ptr<platform::multipeer::NearbyByteStream> stream) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->input) return;
      shared->streamName = name;
      shared->input = std::move(stream);
      shared->changed.notify_all();
    };
    return h;
  }

  template <typename Pred>
  bool waitFor(std::chrono::milliseconds wait, Pred pred) {
    std::unique_lock<std::mutex> lock(mShared->mutex);
    return mShared->changed.wait_for(lock, wait, pred);
  }

  bool openOutput(const std::string& name, std::string* why) {
    mOutput = mSession->openStream(name, why);
    return mOutput != nullptr;
  }

  bool takeInput(std::chrono::milliseconds wait, std::string* why) {
    if (!waitFor(wait, [&] { return mShared->input != nullptr; })) {
      *why = "the peer opened no stream back";
      return false;
    }
    std::lock_guard<std::mutex> lock(mShared->mutex);
    mInput = std::move(mShared->input);
    return true;
  }

  void drainInput() {
    if (!mInput || mInputBroken) return;
    std::uint8_t block[65536];
    for (;;) {
      const ssize_t n = mInput->read(block, sizeof block);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) mInputBroken = true;
        return;
      }
      std::string why;
      if (!mAssembler.feed(block, static_cast<std::size_t>(n),
                           [this](std::int32_t id, std::uint8_t type, const std::uint8_t* payload,
                                  std::int32_t length) {
                             mFrames.push_back({id, type,
                                                std::vector<std::uint8_t>(payload, payload + length)});
                           },
                           &why)) {
        mInputBroken = true;
        return;
      }
    }
  }

  const std::string mName;
  std::shared_ptr<Shared> mShared;
  std::shared_ptr<platform::multipeer::NearbyNode> mNode;
  std::unique_ptr<platform::multipeer::NearbyAdvertiser> mAdvertiser;
  std::unique_ptr<platform::multipeer::NearbyBrowser> mBrowser;
  std::shared_ptr<platform::multipeer::NearbySession> mSession;
  std::unique_ptr<platform::multipeer::NearbyByteStream> mOutput;
  std::unique_ptr<platform::multipeer::NearbyByteStream> mInput;
  ADFrameAssembler mAssembler;
  std::vector<Frame> mFrames;
  bool mInputBroken = false;
};

}  // namespace brindlow::test
