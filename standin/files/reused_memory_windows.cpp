#include "files/reused_memory.h"

// The Windows heap keeps freed blocks for reuse of its own accord, and maps the largest blocks
// on their own.
void ReuseFreedMemory() {}
void MapLargeBlocks() {}
