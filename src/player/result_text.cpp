#include "player/result_text.h"

#include <cstdio>

namespace {

// Whether `result` says that the player's process is gone or no longer takes calls.
bool PlayerGone(HRESULT result) {
  const HRESULT gone[] = {static_cast<HRESULT>(0x800706BA), static_cast<HRESULT>(0x800706BE),
                          static_cast<HRESULT>(0x800706BF), static_cast<HRESULT>(0x80010007),
                          static_cast<HRESULT>(0x80010012), static_cast<HRESULT>(0x80010108),
                          static_cast<HRESULT>(0x800401FD)};
  for (const HRESULT code : gone)
    if (result == code) return true;
  return false;
}

// Whether `result` is a busy player's refusal of a call, made again until the wait was over.
bool PlayerBusy(HRESULT result) {
  return result == static_cast<HRESULT>(0x80010001) || result == static_cast<HRESULT>(0x8001010A);
}

// What the file system's refusals mean, as Windows reports them (HRESULTs of Win32 errors).
const char* FileProblem(HRESULT result) {
  switch (static_cast<unsigned>(result)) {
    case 0x80070002u: return "the file is not found";
    case 0x80070003u: return "the path is not found";
    case 0x80070005u: return "access is denied";
    case 0x80070013u: return "the disk is write-protected";
    case 0x80070070u: return "the disk is full";
    case 0x800700B7u: return "it exists already";
    case 0x800700CEu: return "the name is too long";
    case 0x8007010Bu: return "the path is not a folder";
    case 0x8007045Du: return "a device failed";
    default: return nullptr;
  }
}

}  // namespace

std::string ResultText(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  const char* meaning = PlayerGone(result)   ? "the player stopped answering"
                        : PlayerBusy(result) ? "the player stayed busy"
                                             : FileProblem(result);
  return meaning ? std::string(code) + ": " + meaning : std::string(code);
}
