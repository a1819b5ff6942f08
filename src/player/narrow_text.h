// Player strings as the narrow texts the batch prints.
#pragma once

#include <windows.h>
#include <oleauto.h>

// Room for a NUL-terminated text of at most 255 bytes.
typedef char TextBuffer[256];

// Clears `buffer` and copies `text` into it, one byte per character up to 255 bytes: a
// character up to U+00FF is its own byte, a control character or one above U+00FF is '?', and
// U+0000 ends the text; a null `text` leaves it empty.
void NarrowText(BSTR text, TextBuffer& buffer);
