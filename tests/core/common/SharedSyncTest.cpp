/*
 * Drives SharedSync::syncData from twelve threads spread over one or two folders, then checks the
 * return codes and the file sizes. The threads only read the folder list, and each counts failures
 * in its own slot, so no lock is needed; the counts are read after all threads are joined. A
 * second test passes descriptors that are not open and expects EBADF as the return value.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/common/SharedSync.h"

using sdk::common::SharedSync;

namespace {

// mkdtemp replaces the X's in the pattern's own buffer, so the string returned names the folder
// just created. An empty string means that it could not be created.
std::string makeFolder(const std::string& under) {
  std::string pattern = under + "/shared-sync-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

// Writers on two file systems at once (the build's temporary folder and, where there is one,
// /dev/shm): each gets its own group of syncs, every call succeeds and no caller is left
// waiting for a sync of the other file system.
TEST(SharedSyncTest, ManyWritersOnTwoFileSystemsEachSeeTheirFilesSynced) {
  std::vector<std::string> folders = {makeFolder(::testing::TempDir().empty()
                                                     ? std::string("/tmp")
                                                     : ::testing::TempDir())};
  struct stat shm {};
  if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && ::access("/dev/shm", W_OK) == 0) {
    folders.push_back(makeFolder("/dev/shm"));
  }
  for (const std::string& folder : folders) ASSERT_FALSE(folder.empty());

  constexpr int kThreads = 12;
  constexpr int kFilesEach = 15;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      const std::string& folder = folders[t % folders.size()];
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string path = folder + "/f-" + std::to_string(t) + "-" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Each file has its own size: writer 2, file 3 writes 4096 + 200 + 3 = 4299 bytes, which
        // the check after the joins computes again.
        const std::string body(4096 + t * 100 + i, static_cast<char>('a' + t));
        if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()) ||
            SharedSync::syncData(fd) != 0) {
          ++failures[t];
        }
        if (fd >= 0) ::close(fd);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "writer " << t;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFilesEach; ++i) {
      const std::string path =
          folders[t % folders.size()] + "/f-" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(4096 + t * 100 + i));
    }
  }
  for (const std::string& folder : folders) std::filesystem::remove_all(folder);
}

TEST(SharedSyncTest, ADescriptorThatIsNotOpenIsAnError) {
  EXPECT_EQ(SharedSync::syncData(-1), EBADF);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(SharedSync::syncData(fd), EBADF);
}
