// The core's handle on the platform's UDP receiver of discovery datagrams. The
// application installs a factory for its receiver; the core makes one process-wide
// receiver with it on first use and always on port 55526.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/channel/discovery/DiscoveryPacketListener.h"

namespace sdk::channel {

// What the platform's receiver does: bind an IPv4 UDP socket to its port and, for every
// datagram whose text (up to its first zero byte, see datagramText) is valid UTF-8, call
// the listener's onPacket with the sender's address and a general packet of the text,
// one datagram at a time and only while a listener is set.
class IDiscoveryReceiverPlatform {
 public:
  virtual ~IDiscoveryReceiverPlatform() = default;
  // Stores the listener (empty clears it) under the receiver's own lock.
  virtual void setCppReceiver(std::shared_ptr<DiscoveryPacketListener> listener) = 0;
  // True when the socket is bound and receiving.
  virtual bool start() = 0;
  virtual void stop() = 0;
};

class DiscoveryReceiver {
 public:
  static constexpr int kPort = 55526;
  using Factory = std::function<std::shared_ptr<IDiscoveryReceiverPlatform>(int port)>;

  // Installed by the application before discovery starts (null uninstalls).
  static void setPlatformFactory(Factory factory);
  // Drops the process-wide receiver and the factory (tests).
  static void resetForTesting();

  // The text of a datagram: its bytes up to the first zero byte (or its end). False
  // when that text is not valid UTF-8; such a datagram is ignored.
  static bool datagramText(const char* data, std::size_t size, std::string* text);

  DiscoveryReceiver();
  ~DiscoveryReceiver();
  DiscoveryReceiver(const DiscoveryReceiver&) = delete;
  DiscoveryReceiver& operator=(const DiscoveryReceiver&) = delete;

  // Starts the process-wide receiver; the argument is ignored, the port is always kPort.
  // False when no receiver can be made or it cannot bind.
  bool start(int port);
  void stop();
  void setListener(std::shared_ptr<DiscoveryPacketListener> listener);
  void clearListener();
};

}  // namespace sdk::channel
