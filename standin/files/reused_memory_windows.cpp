#include "files/reused_memory.h"

// The Windows heap keeps freed blocks for reuse of its own accord, maps the largest blocks on
// their own and gives back what it keeps past a threshold of its own.
void ReuseFreedMemory() {}
void MapLargeBlocks() {}
void GiveBackFreedMemory() {}
