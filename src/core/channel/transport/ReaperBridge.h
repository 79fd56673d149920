// Reaper events: faults of the transport that the application may count or report,
// each a pair of wide texts (event name, source). One process-wide list of listeners.
#pragma once

namespace sdk::channel {

// Event names and sources raised by the core.
inline constexpr const wchar_t* kReaperPortOccupy = L"PORT_OCCUPY";
inline constexpr const wchar_t* kReaperPortOccupySource = L"MESSAGE_SERVER_LISTEN_PORT";
inline constexpr const wchar_t* kReaperSocketError = L"SOCKET_ERROR";
inline constexpr const wchar_t* kReaperSocketErrorSource = L"ServerPipeAcceptor.openServerSocket";

class IReaperListener {
 public:
  virtual ~IReaperListener() = default;
  virtual void onReaperEvent(const wchar_t* event, const wchar_t* source) = 0;
};

class ReaperBridge {
 public:
  // Appends a borrowed listener (no duplicate check; null ignored). Its owner keeps it
  // alive until it is removed, normally for the whole process.
  static void addListener(IReaperListener* listener);
  static void removeListener(IReaperListener* listener);
  // Calls every listener in order of addition, one event at a time. An exception from
  // a listener is logged at level E and the next listener still runs. A listener may
  // add listeners or raise events from inside its call. Null texts are passed as "".
  static void fireOnReaperEvent(const wchar_t* event, const wchar_t* source);
};

}  // namespace sdk::channel
