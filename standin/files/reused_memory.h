// How the process's memory allocator treats the large blocks a run makes and lets go of.
#pragma once

// Keeps blocks of up to 4 MB that are let go for the next ones, rather than handing each back
// to the system, for work that makes and lets go of a few blocks of a file's size for each of
// many files (writing them): each fresh block's pages cost a fault apiece (400,000 faults in a
// run over 1,000 files with 1 MB pictures, a quarter of its time; 9,000 so). What is kept is
// never more than the most held at once, and is shared by every thread. Not for work of many
// small blocks, whose heap it would keep large (a JSON library of 100,000 tracks: 54 -> 66 MB).
// Nothing where the system's allocator keeps them already.
void ReuseFreedMemory();

// Hands what is kept of freed blocks back to the system (see ReuseFreedMemory) when it is more
// than 4 MB, a little more than two files being made at once come to, between files: the blocks
// of files made two at a time are let go in another order than they were made, and the holes
// between those still held, kept, grew with every group of files (a run over 5,000 files with
// 1 MB covers peaked at 23 MB, 21 so, for a few more faults: a twentieth more time over 1,000
// files).
void GiveBackFreedMemory();

// From here on maps each block of 2 MB or more on its own and hands it back to the system when
// it is let go, for work that reads and lets go of a few blocks of a file's size, one file after
// another (pictures read out of audio files). The allocator would otherwise raise that size to
// each larger block let go and then keep blocks that large in its heap, where the holes between
// those still held stay in memory: a run over albums with 4 MB covers, Ogg ones among them,
// peaked at 27 MB, 21 so. Blocks of 1 MB, as 1 MB covers make, stay in the heap: mapped, each
// page of each cost a fault (a run over 1,000 files with 1 MB covers took a fifth longer). Up to
// 4 MB let go at the top of the heap is kept too: handed back, as it was past 128 KB, the pass
// and the run's record faulted in a file's size for each picture they read (a run over 1,000
// files with 1 MB covers: 150,000 faults and 1.8 s, 90,000 and 1.6 s so; its peak the same).
// Nothing where the system's allocator does not keep them so.
void MapLargeBlocks();
