// The calling thread's last error number and the system's text for it.
#pragma once

#include <string>

#include "platform/base/types.h"

ZEL_PLATFORM_API DWORD GetLastError();
ZEL_PLATFORM_API void SetLastError(DWORD code);

namespace zel {

// The system error number that stands for an errno value (ENOENT is
// ERROR_FILE_NOT_FOUND, EACCES ERROR_ACCESS_DENIED, EBUSY ERROR_BUSY, ENODEV
// ERROR_DEVICE_NOT_CONNECTED, ENOSPC and EDQUOT ERROR_DISK_FULL, ...);
// ERROR_GEN_FAILURE for values with no closer match. The one map every module
// uses: a caller whose ENOENT means a device that went away says so by passing
// ENODEV.
ZEL_PLATFORM_API DWORD ErrorFromErrno(int err);

// The same map as an HRESULT: S_OK for 0, E_OUTOFMEMORY for ENOMEM, else
// HRESULT_FROM_WIN32(ErrorFromErrno(err)).
ZEL_PLATFORM_API HRESULT HresultFromErrno(int err);

// Sets the last error from errno and answers the error number set.
ZEL_PLATFORM_API DWORD SetLastErrorFromErrno();

// The system's message for an error number, in English, ending with "\r\n" as
// the system's message texts do. An unknown number gives an empty text.
ZEL_PLATFORM_API std::u16string SystemErrorMessage(DWORD code);

}  // namespace zel
