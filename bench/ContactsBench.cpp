// Contacts: reading vCards and listing an address book.
// Targets, on 10,000 mixed cards (3.0 with CRLF and folding, 2.1 quoted-printable, 4.0; a
// tenth of them with a 30 KiB photo):
//   - parsing them (photos decoded) at least 10x the rate of python3-vobject's
//     readComponents on the same file;
//   - listing them as `library contacts` does (a fresh scan of the folder, items and index
//     sections) in at most 2x the bare parse: the file itself as the address book, and a
//     folder of one card per file;
//   - `brindlow library contacts` over that folder within 64 MiB of resident memory.
// The data is made once below build/bench-data/contacts. The summary after the runs
// gives each figure, its target and whether it is met; parse and listing are compared by
// the best of ten runs in thread CPU time (python3-vobject by its own timer).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/library/BWContactLoader.h"
#include "platform/contacts/AddressBook.h"
#include "platform/contacts/VCard.h"

namespace fs = std::filesystem;
namespace contacts = platform::contacts;

namespace {

constexpr int kCards = 10000;

fs::path dataFolder() { return fs::path(BRINDLOW_SOURCE_DIR) / "build" / "bench-data" / "contacts"; }
fs::path allCards() { return dataFolder() / "all.vcf"; }
fs::path book() { return dataFolder() / "book"; }
// The same cards as one multi-card file, as some tools export an address book.
fs::path oneFileBook() { return dataFolder() / "onefile"; }

std::string folded(const std::string& line, const char* eol) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); i += 74) {
    if (i > 0) out += std::string(eol) + " ";
    out += line.substr(i, 74);
  }
  return out + eol;
}

std::string card(int i, std::mt19937& random) {
  static const char* given[] = {"Ann", "Bob", "Cy", "\xC3\x89mile", "Zo\xC3\xAB", "J\xC3\xBCrgen", "Mei", "Olu"};
  static const char* family[] = {"Lee", "Stone", "Young", "M\xC3\xBCller", "Okafor", "Tanaka"};
  const std::string first = given[random() % 8];
  const std::string last = family[random() % 6] + std::to_string(i);
  std::string photo;
  if (i % 10 == 0) {
    std::vector<std::uint8_t> bytes(30 * 1024);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    photo = contacts::encodeBase64(bytes.data(), bytes.size(), false);
  }
  switch (i % 3) {
    case 0: {  // 3.0, CRLF, grouped number with a label, folded photo
      std::string c = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + last + ";" + first + ";;;\r\nFN:" + first +
                      " " + last + "\r\nitem1.TEL;type=pref:+47 555 " + std::to_string(i) +
                      "\r\nitem1.X-ABLabel:_$!<Mobile>!$_\r\nEMAIL;type=INTERNET:a" +
                      std::to_string(i) + "@example.org\r\nADR;type=HOME:;;Street " +
                      std::to_string(i) + ";Oslo;;0150;Norway\r\nNOTE:a note\\, with escapes\r\n";
      if (!photo.empty()) c += folded("PHOTO;ENCODING=b;TYPE=JPEG:" + photo, "\r\n");
      return c + "UID:bench-" + std::to_string(i) + "\r\nEND:VCARD\r\n";
    }
    case 1: {  // 2.1 quoted-printable
      std::string c = "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + last +
                      ";" + first + ";;;\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + first +
                      "=20" + last + "\nTEL;CELL;PREF:+49 30 " + std::to_string(i) +
                      "\nTEL;HOME:+49 30 1" + std::to_string(i) + "\n";
      if (!photo.empty()) c += folded("PHOTO;ENCODING=BASE64;JPEG:" + photo, "\n") + "\n";
      return c + "END:VCARD\n";
    }
    default: {  // 4.0, tel: URIs, data: URI photo
      std::string c = "BEGIN:VCARD\nVERSION:4.0\nFN:" + first + " " + last + "\nN:" + last + ";" +
                      first + ";;;\nTEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-" +
                      std::to_string(i) + "\n";
      if (!photo.empty()) c += folded("PHOTO:data:image/jpeg;base64," + photo, "\n");
      return c + "UID:urn:uuid:bench-" + std::to_string(i) + "\nEND:VCARD\n";
    }
  }
}

// Makes the data once: the cards in one file, and a folder of one card per file.
void makeData() {
  if (fs::exists(dataFolder() / "done")) return;
  fs::remove_all(dataFolder());
  fs::create_directories(book());
  std::mt19937 random(7);
  std::ofstream all(allCards(), std::ios::binary);
  for (int i = 0; i < kCards; ++i) {
    const std::string one = card(i, random);
    all << one;
    std::ofstream(book() / (std::to_string(i) + ".vcf"), std::ios::binary) << one;
  }
  all.close();
  fs::create_directories(oneFileBook());
  fs::copy_file(allCards(), oneFileBook() / "all.vcf");
  std::ofstream(dataFolder() / "done") << "1";
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The CPU time of this thread: the machine's other load moves it less than wall time.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double gParseSeconds = 0;
double gListSeconds = 0;
double gListOneFileSeconds = 0;
double gVobjectSeconds = 0;
long gRssKiB = 0;

void ParseCards(benchmark::State& state) {
  makeData();
  const std::string text = readAll(allCards());
  for (auto _ : state) {
    const double start = cpuSeconds();
    std::vector<contacts::VCard> cards = contacts::parseCards(text);
    const double seconds = cpuSeconds() - start;
    if (cards.size() != kCards) state.SkipWithError("not every card was read");
    benchmark::DoNotOptimize(cards);
    gParseSeconds = gParseSeconds == 0 ? seconds : std::min(gParseSeconds, seconds);
  }
  state.counters["cards/s"] = benchmark::Counter(kCards, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(ParseCards)->Unit(benchmark::kMillisecond)->Iterations(10);

// What `library contacts` does: a fresh scan of the folder, items and index sections.
double listOnce(const fs::path& folder) {
  const double start = cpuSeconds();
  auto addressBook = contacts::AddressBook::open(folder, folder.parent_path() / "contact-ids");
  std::vector<BWContactItemPtr> items;
  for (const contacts::Person& person : *addressBook->people()) {
    items.push_back(BWContactLoader::contactItemFromPerson(person));
  }
  auto groups = BWContactLoader::groupsOfItems(std::move(items));
  benchmark::DoNotOptimize(groups);
  return cpuSeconds() - start;
}

// A folder of one card per file.
void ListContacts(benchmark::State& state) {
  makeData();
  for (auto _ : state) {
    const double seconds = listOnce(book());
    gListSeconds = gListSeconds == 0 ? seconds : std::min(gListSeconds, seconds);
  }
}
BENCHMARK(ListContacts)->Unit(benchmark::kMillisecond)->Iterations(10);

// The parsed file itself as the address book.
void ListContactsOneFile(benchmark::State& state) {
  makeData();
  for (auto _ : state) {
    const double seconds = listOnce(oneFileBook());
    gListOneFileSeconds = gListOneFileSeconds == 0 ? seconds : std::min(gListOneFileSeconds, seconds);
  }
}
BENCHMARK(ListContactsOneFile)->Unit(benchmark::kMillisecond)->Iterations(10);

// python3-vobject's readComponents over the same file (the time of the reading only).
void VobjectReadComponents(benchmark::State& state) {
  makeData();
  for (auto _ : state) {
    const std::string command =
        "/usr/bin/python3 -c 'import sys, time, vobject\n"
        "text = open(sys.argv[1], encoding=\"utf-8\").read()\n"
        "start = time.perf_counter()\n"
        "count = sum(1 for _ in vobject.readComponents(text))\n"
        "print(count, time.perf_counter() - start)' " +
        allCards().string();
    FILE* pipe = popen(command.c_str(), "r");
    int count = 0;
    double seconds = 0;
    if (!pipe || std::fscanf(pipe, "%d %lf", &count, &seconds) != 2) {
      if (pipe) pclose(pipe);
      state.SkipWithError("python3-vobject did not run (scripts/setup installs it)");
      return;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
    gVobjectSeconds = seconds;
  }
}
BENCHMARK(VobjectReadComponents)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The resident memory of `brindlow library contacts` over the folder.
void LibraryContactsMemory(benchmark::State& state) {
  makeData();
  const fs::path binary = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "brindlow";
  const fs::path home = dataFolder() / "home";
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
      execl(binary.c_str(), binary.c_str(), "--home", home.c_str(), "--contacts", book().c_str(),
            "--json", "library", "contacts", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("brindlow did not list the contacts: " + binary.string()).c_str());
      return;
    }
    gRssKiB = usage.ru_maxrss;
  }
  state.counters["max RSS MiB"] = static_cast<double>(gRssKiB) / 1024.0;
}
BENCHMARK(LibraryContactsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-44s %12s %12s %s\n", "figure", "value", "target", "met");
  if (gParseSeconds > 0 && gVobjectSeconds > 0) {
    const double ratio = gVobjectSeconds / gParseSeconds;
    std::printf("%-44s %11.1fx %11s %s\n", "parse rate / python3-vobject readComponents", ratio,
                ">= 10x", ratio >= 10 ? "yes" : "NO");
  }
  if (gParseSeconds > 0 && gListOneFileSeconds > 0) {
    const double ratio = gListOneFileSeconds / gParseSeconds;
    std::printf("%-44s %11.2fx %11s %s\n", "listing the parsed file / bare parse", ratio, "<= 2x",
                ratio <= 2 ? "yes" : "NO");
  }
  if (gParseSeconds > 0 && gListSeconds > 0) {
    const double ratio = gListSeconds / gParseSeconds;
    std::printf("%-44s %11.2fx %11s %s\n", "listing 10,000 card files / bare parse", ratio,
                "<= 2x", ratio <= 2 ? "yes" : "NO");
  }
  if (gRssKiB > 0) {
    const double mib = static_cast<double>(gRssKiB) / 1024.0;
    std::printf("%-44s %8.1f MiB %11s %s\n", "library contacts, max resident memory", mib,
                "<= 64 MiB", mib <= 64 ? "yes" : "NO");
  }
  return 0;
}
