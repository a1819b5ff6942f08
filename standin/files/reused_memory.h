// How the process's memory allocator treats the large blocks a run makes and lets go of.
#pragma once

// Keeps blocks of up to 4 MB that are let go for the next ones, rather than handing each back
// to the system: writing a file makes and lets go of a few blocks of its size, and each fresh
// block's pages cost a fault apiece (400,000 faults in a run over 1,000 files with 1 MB
// pictures, a quarter of its time; 9,000 so). What is kept is never more than the most held at
// once, and is shared by every thread. Nothing where the system's allocator keeps them already.
void ReuseFreedMemory();
