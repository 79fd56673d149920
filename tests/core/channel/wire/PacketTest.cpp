/*
 * Checks the six-byte packet header in both directions, the packet bodies and their text forms,
 * and the splitting of a byte stream into packets. The header is a version byte, a type byte and a
 * four-byte length with the lowest byte first. The header tests go through createFromHeader and
 * writeHeader, while the stream tests build their bytes by hand and so do not depend on the
 * packet's own writer. Those streams run through frame(), which feeds one PacketFramer piece by
 * piece and gathers what it reports.
 */
#include "core/channel/wire/Packet.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/channel/wire/EnumUtils.h"
#include "core/channel/wire/PacketFramer.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;

namespace {
using Header = std::array<unsigned char, 6>;

// The tables hold unsigned bytes so that values such as 0xff can be written in a braced list; the
// parser takes plain char.
PacketPtr parse(const Header& header) {
  return Packet::createFromHeader(reinterpret_cast<const char*>(header.data()));
}

std::string headerOf(const Packet& packet) {
  char header[Packet::kHeaderSize] = {};
  packet.writeHeader(header);
  // The size is given explicitly because headers contain 0 bytes, at which a string built from the
  // pointer alone would end.
  return std::string(header, sizeof header);
}
}  // namespace

TEST(PacketHeader, ParsesOrRefusesReceivedHeaders) {
  enum Result { None, General, Heartbeat };
  struct Case {
    const char* name;
    Header header;
    Result result;
    // Expected length, read with the lowest byte first: 04 03 02 00 gives 0x020304, and 00 00 40
    // 00 gives 0x400000 = 4194304, which is still accepted. One more is refused for both packet
    // types, as is a length with the top bit set, which would be negative as a signed 32-bit
    // number.
    std::size_t length;
  } cases[] = {
      {"general, 5 bytes", {1, 1, 5, 0, 0, 0}, General, 5},
      {"heartbeat", {1, 0, 0, 0, 0, 0}, Heartbeat, 0},
      {"empty general", {1, 1, 0, 0, 0, 0}, General, 0},
      {"version 2", {2, 1, 5, 0, 0, 0}, None, 0},
      {"version 0", {0, 0, 0, 0, 0, 0}, None, 0},
      {"type 2", {1, 2, 0, 0, 0, 0}, None, 0},
      {"type 0xff", {1, 0xff, 0, 0, 0, 0}, None, 0},
      {"length at the limit", {1, 1, 0x00, 0x00, 0x40, 0x00}, General, 4194304},
      {"length one over the limit", {1, 1, 0x01, 0x00, 0x40, 0x00}, None, 0},
      {"length with the top bit set", {1, 1, 0x05, 0x00, 0x00, 0x80}, None, 0},
      {"all length bits set", {1, 1, 0xff, 0xff, 0xff, 0xff}, None, 0},
      {"little-endian length", {1, 1, 0x04, 0x03, 0x02, 0x00}, General, 0x020304},
      {"heartbeat announcing a body", {1, 0, 7, 0, 0, 0}, Heartbeat, 7},
      {"heartbeat over the limit", {1, 0, 0x01, 0x00, 0x40, 0x00}, None, 0},
      {"bad type with a bad length", {1, 9, 0xff, 0xff, 0xff, 0xff}, None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketPtr packet = parse(c.header);
    if (c.result == None) {
      EXPECT_EQ(packet, nullptr);
      // A refused header gives no packet, so there is nothing further to look at.
      continue;
    }
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->getVersion(), 1);
    EXPECT_EQ(packet->getLength(), c.length);
    if (c.result == General) {
      EXPECT_EQ(packet->getType(), Packet::kTypeGeneral);
      ASSERT_NE(packet->getBodyBuffer(), nullptr);
      // The buffer is one byte longer than the announced length and ends in 0, even before a body
      // has been filled in.
      EXPECT_EQ(packet->getBodyBuffer()[c.length], '\0');
    } else {
      EXPECT_EQ(packet->getType(), Packet::kTypeHeartbeat);
      // A heartbeat gets no buffer even when its header announces a body, as in the row with
      // length 7.
      EXPECT_EQ(packet->getBodyBuffer(), nullptr);
    }
  }
}

TEST(PacketHeader, WritesTheWireLayout) {
  EXPECT_EQ(headerOf(GeneralPacket("abc")), std::string("\x01\x01\x03\x00\x00\x00", 6));
  EXPECT_EQ(headerOf(HeartbeatPacket()), std::string("\x01\x00\x00\x00\x00\x00", 6));
  EXPECT_EQ(headerOf(GeneralPacket(std::string())), std::string("\x01\x01\x00\x00\x00\x00", 6));
  // The typed braces select the constructor that takes a length, not a text. The three low bytes
  // differ, so a wrong byte order would show: 0x030201 goes out as 01 02 03 00.
  EXPECT_EQ(headerOf(GeneralPacket(std::size_t{0x030201})),
            std::string("\x01\x01\x01\x02\x03\x00", 6));
  // Round trip through the parser for lengths that use every length byte.
  for (std::size_t length : {std::size_t{1}, std::size_t{255}, std::size_t{256},
                             std::size_t{65536}, Packet::kMaxBodyLength}) {
    GeneralPacket packet(length);
    std::string header = headerOf(packet);
    PacketPtr parsed = Packet::createFromHeader(header.data());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->getLength(), length);
  }
}

TEST(PacketHeader, NullBufferIsAFailedPrecondition) {
  testing_support::LogCapture capture;
  // Must report the failed precondition and return without writing through the null pointer.
  HeartbeatPacket().writeHeader(nullptr);
  EXPECT_TRUE(
      capture.contains("AssertionFailed-a packet header is written into a buffer: (header)"));
  EXPECT_EQ(Packet::createFromHeader(nullptr), nullptr);
}

TEST(PacketBody, TextsAndNames) {
  GeneralPacket packet("abc");
  EXPECT_EQ(packet.getBody(), "abc");
  // Four bytes are compared for a body of three, which takes in the closing 0.
  EXPECT_EQ(std::string(packet.getBodyBuffer(), 4), std::string("abc\0", 4));
  EXPECT_EQ(packet.toString(), "GeneralPacket [type = GeneralPacket, length = 3, body = abc]");
  EXPECT_EQ(HeartbeatPacket().toString(), "Packet [version = 1 type= HEARTBEAT length=0]");
  // The announced length is kept and printed although the heartbeat holds no body.
  PacketPtr announcing = parse({1, 0, 7, 0, 0, 0});
  EXPECT_EQ(announcing->toString(), "Packet [version = 1 type= HEARTBEAT length=7]");
  // Type 5 has no name, so the text has an empty place after "type=".
  EXPECT_EQ(Packet(5).toString(), "Packet [version = 1 type=  length=0]");

  // A body with a 0 byte reads only up to it.
  GeneralPacket withZero(std::string("ab\0cd", 5));
  // The length still counts all five bytes; users of bodies that may hold a 0 need the buffer
  // together with the length, as frame() does below.
  EXPECT_EQ(withZero.getLength(), 5u);
  EXPECT_EQ(withZero.getBody(), "ab");

  EXPECT_EQ(EnumUtils::ConvertPacketType(0), "HEARTBEAT");
  EXPECT_EQ(EnumUtils::ConvertPacketType(1), "GENERAL");
  EXPECT_EQ(EnumUtils::ConvertPacketType(2), "");
  EXPECT_EQ(EnumUtils::ConvertPacketType(-1), "");
}

namespace {
struct Framed {
  std::vector<std::string> bodies;  // general packets, in order
  // Counts heartbeats as well, so it can be larger than the number of bodies. A refused header is
  // not counted.
  int headers = 0;
  bool badHeader = false;
  // Sum of the bytes the framer took, compared with the stream size to show that nothing was left
  // over.
  std::size_t consumed = 0;
};

// Feeds the stream in chunks of the given size (0: all at once).
Framed frame(const std::string& stream, std::size_t chunk) {
  // One framer serves the whole stream, since it has to remember a header or body that is cut by
  // the end of a chunk.
  PacketFramer framer;
  Framed out;
  std::size_t offset = 0;
  while (offset < stream.size() && !out.badHeader) {
    std::size_t size = chunk ? std::min(chunk, stream.size() - offset) : stream.size() - offset;
    std::size_t used = 0;
    // A single feed may stop before the end of the chunk, for instance when a packet is completed,
    // so the rest is offered again until the chunk is used up.
    while (used < size) {
      PacketFramer::Step step = framer.feed(stream.data() + offset + used, size - used);
      // Guards against an endless loop when a feed takes nothing and reports nothing. The bytes
      // left then make consumed fall short of the stream size.
      if (step.consumed == 0 && !step.header && !step.completed && !step.badHeader) break;
      used += step.consumed;
      out.headers += step.header ? 1 : 0;
      if (step.completed) {
        // Copied by length because a body may contain 0 bytes.
        out.bodies.emplace_back(step.completed->getBodyBuffer(), step.completed->getLength());
      }
      if (step.badHeader) {
        out.badHeader = true;
        break;
      }
    }
    out.consumed += used;
    offset += size;
  }
  return out;
}

// Builds a packet by hand. The announced length is a separate argument and is written lowest byte
// first, whatever the real size of the body.
std::string wire(unsigned char type, const std::string& body, std::size_t announced) {
  std::string out = {1, static_cast<char>(type), static_cast<char>(announced & 0xff),
                     static_cast<char>((announced >> 8) & 0xff),
                     static_cast<char>((announced >> 16) & 0xff),
                     static_cast<char>((announced >> 24) & 0xff)};
  return out + body;
}
std::string general(const std::string& body) { return wire(1, body, body.size()); }
}  // namespace

// The stream is split the same way whatever the chunking of the reads.
TEST(PacketFramer, SplitsStreamsInAnyChunking) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> bodies;
    int headers;
    bool badHeader;
  } cases[] = {
      {"one packet", general("abc"), {"abc"}, 1, false},
      {"empty body", general("") + general("x"), {"", "x"}, 2, false},
      {"binary body", general(std::string("a\0b", 3)), {std::string("a\0b", 3)}, 1, false},
      {"heartbeats are not delivered", wire(0, "", 0) + general("j") + wire(0, "", 0), {"j"}, 3,
       false},
      {"heartbeat body is dropped", wire(0, "xyz", 3) + general("ok"), {"ok"}, 2, false},
      {"bad version ends the stream", general("a") + std::string("\x02\x01\x00\x00\x00\x00", 6) +
                                          general("never"),
       {"a"}, 1, true},
      {"over-long length", std::string("\x01\x01\x01\x00\x40\x00", 6), {}, 0, true},
  };
  for (const Case& c : cases) {
    // 0 feeds the whole stream at once, 1 cuts everywhere, 5 ends inside the first header, and 7
    // takes the first header with one byte after it.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      Framed out = frame(c.stream, chunk);
      EXPECT_EQ(out.bodies, c.bodies);
      EXPECT_EQ(out.headers, c.headers);
      EXPECT_EQ(out.badHeader, c.badHeader);
      // After a bad header the remaining bytes are not read, so the count says nothing there.
      if (!c.badHeader) {
        EXPECT_EQ(out.consumed, c.stream.size());
      }
    }
  }
}

TEST(PacketFramer, ReportsWhereAnUnfinishedStreamStopped) {
  PacketFramer framer;
  std::string stream = general("hello").substr(0, 8);  // header + 2 body bytes
  // Three of the six header bytes: the framer waits in the header state and counts towards 6.
  framer.feed(stream.data(), 3);
  EXPECT_EQ(framer.state(), PacketFramer::State::Header);
  EXPECT_EQ(framer.have(), 3u);
  EXPECT_EQ(framer.need(), 6u);
  framer.feed(stream.data() + 3, 3);
  // The call before completed the header, so have() and need() now count body bytes alone: 2 of
  // the 5 announced.
  framer.feed(stream.data() + 6, 2);
  EXPECT_EQ(framer.state(), PacketFramer::State::Body);
  EXPECT_EQ(framer.have(), 2u);
  EXPECT_EQ(framer.need(), 5u);
}
