// The few Windows types, file calls and the named mutex the batch uses, for building it off
// Windows. Paths are Windows paths; "C:\..." lives under the host folder named by DRIVE_C (see
// host_path.h).
#pragma once

#include <cstdint>

typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int BOOL;
typedef int32_t HRESULT;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef void* HANDLE;

#define FALSE 0
#define TRUE 1
#define STDMETHODCALLTYPE

#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(0xFFFFFFFF))
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_ABANDONED 0x00000080
#define WAIT_FAILED 0xFFFFFFFF

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Why the last of the file calls below failed on this thread, as a Win32 error code
// (ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ...).
DWORD GetLastError();

// A Win32 error code as an HRESULT.
#define HRESULT_FROM_WIN32(code) \
  (static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code) \
                                   : static_cast<HRESULT>(((code) & 0x0000FFFF) | 0x80070000))

// Attributes of the file or folder at `path`, or INVALID_FILE_ATTRIBUTES if there is none.
DWORD GetFileAttributesA(LPCSTR path);
// Makes the one folder `path` (not its parents); nonzero on success.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// Deletes the file `path` (never a folder); nonzero on success.
BOOL DeleteFileA(LPCSTR path);

// Opens the mutex `name` ("Local\\<leaf>"), made unowned if need be: a lock on the file
// C:\.lock-<leaf>, shared by every process on this drive. Null when it cannot be had.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
// Waits (the timeout is always INFINITE here) until this process owns `mutex`: WAIT_OBJECT_0.
DWORD WaitForSingleObject(HANDLE mutex, DWORD milliseconds);
// Gives up the ownership of `mutex`.
BOOL ReleaseMutex(HANDLE mutex);
// Closes `mutex`; a process that ends lets go of what it owned.
BOOL CloseHandle(HANDLE mutex);
