// A player that is busy now and then, as a player showing a dialog is: the server's message
// filter refuses the calls made to its objects by name while a busy spell lasts. What a test
// asks for comes in PLAYER_BUSY.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>

// When the player is busy: from the `at`th call carried out by name (counting from 1), and
// again at every `every`th call after it when `every` is not 0, each spell lasting `lasting`
// milliseconds, calls are answered with `answer` (SERVERCALL_REJECTED or
// SERVERCALL_RETRYLATER).
struct BusySpells {
  size_t at = 0;  // 0: never busy
  size_t every = 0;
  DWORD lasting = 0;
  DWORD answer = SERVERCALL_REJECTED;
};

// Reads `setting`: "at:<n>:<ms>" (one spell, from the nth call) or "every:<k>:<ms>" (a spell
// at every kth call), with ":retry-later" after it to answer SERVERCALL_RETRYLATER; false
// when it is none of these.
bool ReadBusySpells(const std::string& setting, BusySpells& spells);

// Registers for the calling thread (a single-threaded apartment's) a message filter that
// refuses calls made by name during `spells`, and takes any other call. Only IDispatch's calls
// count and are refused: COM's own calls (releases, interface queries) are always taken.
HRESULT RegisterBusyFilter(const BusySpells& spells);
