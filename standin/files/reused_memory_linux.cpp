#include <malloc.h>

#include "files/reused_memory.h"

// glibc maps a large block on its own and unmaps it when it is let go (raising that size as
// blocks go, but not past what it last unmapped), and hands the top of its heap back when
// 128 KB of it are free. Fixed, both thresholds keep blocks of up to 4 MB in the heap; larger
// ones are still mapped alone and given back, so that a few very large pictures do not leave
// the heap large. And it gives threads heaps of their own, each keeping what it frees: one
// heap for all of them lets each reuse what another let go (a run over 1,000 files with 1 MB
// covers, written two at a time: peak 60 -> 40 MB).
void ReuseFreedMemory() {
  const int kKept = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kKept);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
}

// Fixing the one threshold leaves the other at 128 KB: a block of 1 MB let go at the top of the
// heap would be handed back, and its pages faulted in again by the next file read.
void MapLargeBlocks() {
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

void GiveBackFreedMemory() {
  // A little more than two files being made at once may come to (3 MB, with the pictures they
  // are given: see Library::SaveAudioFiles) is kept.
  const size_t kKept = 4 << 20;
  if (mallinfo2().fordblks > kKept) malloc_trim(0);
}
