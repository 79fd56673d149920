#include "app/library/BWRunningTransfers.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Above this many notes, a new one first forgets the finished ones, so a long session that
// never opens the history keeps no more than the transfers that run.
constexpr std::size_t kSweepAbove = 256;

struct Note {
  BWRunningTransfers::StillRunning stillRunning;
  std::uint64_t serial = 0;  // tells a note from a later one of the same id
};

std::mutex gLock;
std::unordered_map<std::string, Note> gNotes;
std::uint64_t gSerial = 0;

// Forgets the note unless a later one replaced it meanwhile.
void forget(const std::string& historyId, std::uint64_t serial) {
  std::lock_guard<std::mutex> guard(gLock);
  auto found = gNotes.find(historyId);
  if (found != gNotes.end() && found->second.serial == serial) gNotes.erase(found);
}

}  // namespace

void BWRunningTransfers::add(const std::string& historyId, StillRunning stillRunning) {
  if (historyId.empty() || !stillRunning) return;
  // The questions are asked outside the lock: one may take a lock of its own.
  std::vector<std::pair<std::string, Note>> toSweep;
  {
    std::lock_guard<std::mutex> guard(gLock);
    gNotes[historyId] = Note{std::move(stillRunning), ++gSerial};
    if (gNotes.size() <= kSweepAbove) return;
    toSweep.assign(gNotes.begin(), gNotes.end());
  }
  for (const auto& [id, note] : toSweep) {
    if (!note.stillRunning()) forget(id, note.serial);
  }
}

bool BWRunningTransfers::isRunning(const std::string& historyId) {
  Note note;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto found = gNotes.find(historyId);
    if (found == gNotes.end()) return false;
    note = found->second;
  }
  if (note.stillRunning()) return true;
  forget(historyId, note.serial);
  return false;
}

std::size_t BWRunningTransfers::count() {
  std::lock_guard<std::mutex> guard(gLock);
  return gNotes.size();
}
