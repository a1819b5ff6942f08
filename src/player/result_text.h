// What the result of a call means, in the words of a message.
#pragma once

#include <string>

#include <windows.h>

// `result` as a message shows it: its code, and what it means where that is known
// ("0x80070070: the disk is full", "0x800706BA: the player stopped answering").
std::string ResultText(HRESULT result);
