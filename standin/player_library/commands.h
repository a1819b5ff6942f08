// The commands of player-library, a file each.
#pragma once

#include <optional>
#include <string>
#include <vector>

// demo: writes the demo library of image files into C:\Player, unless it has one.
int MakeDemo();
// import [--force] FOLDER: makes C:\Player's library of the audio files under FOLDER.
int Import(const std::vector<std::string>& arguments);
// show: the library as a table.
int Show();
// preview: what a run would do, the batch's own pass run on the library in memory.
int Preview();
// undo: the last run the history keeps undone, where what it changed is still as it left it.
int Undo();
// history: the runs that undo can undo, newest first.
int ShowHistory();
// current [POSITION | id:ID | album:NAME[/ARTIST]]: shows, or sets, the track a run starts from.
int Current(const std::optional<std::string>& where);
