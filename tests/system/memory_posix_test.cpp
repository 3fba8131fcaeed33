// The allocator after a pass (glibc): its free memory goes back to the system,
// and the threads of the name look-ups leave no arenas of their own behind.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "system/memory.h"

namespace pgdynip {
namespace {

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Small blocks, each written, as a pass's rows and texts are.
std::vector<char*> allocateSmallBlocks(size_t count) {
  std::vector<char*> blocks;
  for (size_t i = 0; i < count; ++i) {
    blocks.push_back(static_cast<char*>(malloc(4000)));
    memset(blocks.back(), 1, 4000);
  }
  return blocks;
}

TEST(Memory, FreeMemoryBetweenLiveBlocksGoesBack) {
  std::vector<char*> blocks = allocateSmallBlocks(10000);  // about 40 MB
  // One block in ten stays in use: the allocator cannot shrink its heap by itself.
  for (size_t i = 0; i < blocks.size(); ++i)
    if (i % 10 != 0) free(blocks[i]);
  const long before = residentKiB();
  releaseFreeMemory();
  EXPECT_GT(before - residentKiB(), 20 * 1024) << "resident before: " << before << " KiB";
  for (size_t i = 0; i < blocks.size(); i += 10) free(blocks[i]);
}

// malloc_info lists one <heap> per arena.
int arenas() {
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  malloc_info(0, out);
  fclose(out);
  int count = 0;
  for (const char* at = text; (at = strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  free(text);
  return count;
}

TEST(Memory, ThreadsThatAllocateShareTheOneArena) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([] {
      for (char* block : allocateSmallBlocks(100)) free(block);
    });
  for (std::thread& thread : threads) thread.join();
  releaseFreeMemory();
  EXPECT_EQ(arenas(), 1);
}

}  // namespace
}  // namespace pgdynip
