/*
 * Keeps a Windows-style last-error code for each thread and translates errno values into such
 * codes, into HRESULTs and into message text. A failing system call is usually followed by
 * SetLastErrorFromErrno, whose code a caller can later fetch with GetLastError and pass to
 * SystemErrorMessage.
 */
#include "platform/base/lasterror.h"

#include <cerrno>

namespace {
// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read. Each thread starts with ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

namespace zel {

// Several errno values share one code, so the mapping cannot be turned back. Each result has a row
// in SystemErrorMessage's table; a new code given here needs one too, or its message will be
// empty.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EEXIST: return ERROR_FILE_EXISTS;
    // A full disk, a used-up quota and a file grown past its size limit all report as a full disk.
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: case ETXTBSY: return ERROR_BUSY;
    case EIO: return ERROR_IO_DEVICE;
    case ENODEV: case ENXIO: return ERROR_DEVICE_NOT_CONNECTED;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it lands here too, and a case of its
    // own would be a duplicate label.
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EFAULT: return ERROR_NOACCESS;
    case ENOSYS: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EISDIR: return ERROR_ACCESS_DENIED;
    // An errno value not listed still gives a failure code, so an unknown error is not taken for
    // success.
    default: return ERROR_GEN_FAILURE;
  }
}

HRESULT HresultFromErrno(int err) {
  // Handled apart because the general path would wrap ERROR_NOT_ENOUGH_MEMORY (8) as 0x80070008,
  // which differs from E_OUTOFMEMORY, 0x8007000E, and would be missed by callers that compare with
  // the latter.
  if (err == ENOMEM) return E_OUTOFMEMORY;
  // ENOENT becomes ERROR_FILE_NOT_FOUND (2) and then 0x80070002; an `err` of 0 gives S_OK.
  return HRESULT_FROM_WIN32(ErrorFromErrno(err));
}

// Call it straight after the failing call, since any library call in between may change errno. The
// code is also returned, which saves the caller a GetLastError.
DWORD SetLastErrorFromErrno() {
  const DWORD code = ErrorFromErrno(errno);
  SetLastError(code);
  return code;
}

// The text is fixed English and does not depend on the locale.
std::u16string SystemErrorMessage(DWORD code) {
  struct Message {
    DWORD code;
    const char16_t* text;
  };
  static constexpr Message kMessages[] = {
      {ERROR_SUCCESS, u"The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, u"Incorrect function."},
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
      {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
      {ERROR_ACCESS_DENIED, u"Access is denied."},
      {ERROR_INVALID_HANDLE, u"The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
      {ERROR_INVALID_DATA, u"The data is invalid."},
      {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
      {ERROR_NOT_READY, u"The device is not ready."},
      {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
      {ERROR_READ_FAULT, u"The system cannot read from the specified device."},
      {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
      {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
      {ERROR_HANDLE_EOF, u"Reached the end of the file."},
      {ERROR_NOT_SUPPORTED, u"The request is not supported."},
      {ERROR_FILE_EXISTS, u"The file exists."},
      {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
      {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
      {ERROR_DISK_FULL, u"There is not enough space on the disk."},
      {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
      {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
      {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
      {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
      {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
      {ERROR_BUSY, u"The requested resource is in use."},
      {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
      {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
      {ERROR_NO_MORE_ITEMS, u"No more data is available."},
      {ERROR_OPERATION_ABORTED, u"The I/O operation has been aborted because of either a thread exit or an application request."},
      {ERROR_NOACCESS, u"Invalid access to memory location."},
      {ERROR_BADDB, u"The configuration registry database is corrupt."},
      {ERROR_BADKEY, u"The configuration registry key is invalid."},
      {ERROR_CANTOPEN, u"The configuration registry key could not be opened."},
      {ERROR_CANTREAD, u"The configuration registry key could not be read."},
      {ERROR_CANTWRITE, u"The configuration registry key could not be written."},
      {ERROR_NO_UNICODE_TRANSLATION, u"No mapping for the Unicode character exists in the target multi-byte code page."},
      {ERROR_IO_DEVICE, u"The request could not be performed because of an I/O device error."},
      {ERROR_DEVICE_NOT_CONNECTED, u"The device is not connected."},
      {ERROR_PRIVILEGE_NOT_HELD, u"A required privilege is not held by the client."},
      {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
      {ERROR_RESOURCE_DATA_NOT_FOUND, u"The specified image file did not contain a resource section."},
      {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The specified resource type cannot be found in the image file."},
      {ERROR_RESOURCE_NAME_NOT_FOUND, u"The specified resource name cannot be found in the image file."},
      {ERROR_INF_IN_USE_BY_DEVICES, u"The INF file is in use by one or more devices."},
  };
  // The line break at the end follows what Windows' FormatMessage gives, so a caller that puts the
  // text inside a line has to trim it. A code without a row gives an empty string, with no line
  // break.
  for (const auto& m : kMessages)
    if (m.code == code) return std::u16string(m.text) + u"\r\n";
  return {};
}

}  // namespace zel
