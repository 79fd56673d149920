// What the targets that speak HTTP to a server share: a request of the input put on the
// wire, and a round trip over a connection handed to the server (one end of a socket pair; no
// network is used).
//
// An input's request is written as text: "METHOD target", header lines, an empty line, the
// body. The harness adds Host (when the input gives none), Content-Length and Connection:
// close; a request given as the bytes after a line "RAW" is sent as it stands.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/http/HttpServer.h"
#include "platform/http/HttpUtil.h"

namespace fuzz {

inline bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The bytes of one request of the input on the wire; none when its first line cannot
// begin a request (the server would wait for the rest of a request line that never ends).
inline std::optional<std::string> wireRequest(std::string_view text) {
  auto line = [&]() -> std::optional<std::string_view> {
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view taken = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!taken.empty() && taken.back() == '\r') taken.remove_suffix(1);
    return taken;
  };
  const auto first = line();
  if (!first) return std::nullopt;
  const std::size_t space = first->find(' ');
  if (space == std::string_view::npos || !isToken(first->substr(0, space))) return std::nullopt;
  const std::string_view target = first->substr(space + 1);
  if (target.empty() ||
      target.find_first_of(std::string_view(" \r\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out =
      std::string(first->substr(0, space)) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false;
  while (auto header = line()) {
    if (header->empty()) break;
    const std::size_t colon = header->find(':');
    if (colon == std::string_view::npos || !isToken(header->substr(0, colon))) continue;
    const std::string_view name = header->substr(0, colon);
    if (header->find('\0') != std::string_view::npos) continue;
    // The harness frames the body and the connection itself.
    if (platform::http::equalsNoCaseAscii(name, "Content-Length") ||
        platform::http::equalsNoCaseAscii(name, "Transfer-Encoding") ||
        platform::http::equalsNoCaseAscii(name, "Connection") ||
        platform::http::equalsNoCaseAscii(name, "Expect")) {
      continue;
    }
    host = host || platform::http::equalsNoCaseAscii(name, "Host");
    out += std::string(*header) + "\r\n";
  }
  if (!host) out += "Host: localhost\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
  out += text;
  return out;
}

// Sends the request over a new connection and answers the reply, read until the server
// closes the connection. `endSending`: once the request is sent, the client's side is shut
// for writing (the server reads the end of the stream). `from`: the client's address as the
// server is told it.
inline std::string roundTrip(platform::http::Server& server, std::string_view request,
                             bool endSending = false, const char* from = "192.168.1.30") {
  int ends[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair opens");
  check(server.addConnection(ends[0], from), "the server takes a connection");
  std::string reply;
  converse(ends[1], request, endSending, &reply);
  ::close(ends[1]);
  return reply;
}

inline void checkReply(const std::string& reply) {
  if (reply.empty()) return;  // the connection was cut
  check(reply.rfind("HTTP/1.1 ", 0) == 0 || reply.rfind("HTTP/1.0 ", 0) == 0,
        "a reply begins with a status line", reply.substr(0, 80));
  const int status = std::atoi(reply.c_str() + 9);
  check(status >= 100 && status <= 599, "a reply has a status", reply.substr(0, 80));
}

// Splits the input into its requests, apart by a line "%%", at most `most` of them.
template <typename Each>
void eachRequest(std::string_view rest, std::size_t most, Each each) {
  for (std::size_t count = 0; count < most && !rest.empty(); ++count) {
    const std::size_t apart = rest.find("\n%%\n");
    const std::string_view one = rest.substr(0, apart);
    rest = apart == std::string_view::npos ? std::string_view() : rest.substr(apart + 4);
    each(one);
  }
}

// Sends one request of the input (as text, or RAW) and checks the reply; the reply.
inline std::string exchange(platform::http::Server& server, std::string_view one,
                            const char* from = "192.168.1.30") {
  if (one.rfind("RAW\n", 0) == 0) {
    std::string reply = roundTrip(server, one.substr(4), true, from);
    checkReply(reply);
    return reply;
  }
  const std::optional<std::string> request = wireRequest(one);
  if (!request) return {};
  std::string reply = roundTrip(server, *request, false, from);
  checkReply(reply);
  return reply;
}

}  // namespace fuzz
