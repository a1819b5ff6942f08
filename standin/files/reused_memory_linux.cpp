#include <malloc.h>

#include "files/reused_memory.h"

// glibc maps a large block on its own and unmaps it when it is let go (raising that size as
// blocks go, but not past what it last unmapped), and hands the top of its heap back when
// 128 KB of it are free. Fixed, both thresholds keep their blocks in the heap.
void ReuseFreedMemory() {
  const int kKept = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kKept);
  mallopt(M_TRIM_THRESHOLD, kKept);
}
