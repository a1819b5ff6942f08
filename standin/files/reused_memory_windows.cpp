#include "files/reused_memory.h"

// The Windows heap keeps freed blocks for reuse of its own accord.
void ReuseFreedMemory() {}
