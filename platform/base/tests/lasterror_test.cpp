/*
 * Covers the Windows-style last error on top of errno: one value per thread, translation into
 * error codes and HRESULTs, and the message texts. The tables pin exact values and texts, so a
 * changed mapping shows up here.
 */
#include "platform/base/lasterror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  // Starts as 1, so the 0 found later must come from the new thread's own fresh value.
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(LastError, MapsErrnoAndHasTheSystemTexts) {
  struct Case {
    int err;
    DWORD code;
    const char16_t* text;
  };
  const Case cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
      {EACCES, ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
      {ENOSPC, ERROR_DISK_FULL, u"There is not enough space on the disk.\r\n"},
      {ENOTDIR, ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified.\r\n"},
      {EINVAL, ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
  };
  for (const auto& c : cases) {
    // errno is the input of the next call, so nothing may run between the two.
    errno = c.err;
    EXPECT_EQ(zel::SetLastErrorFromErrno(), c.code);
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_EQ(zel::SystemErrorMessage(c.code), c.text);
  }
  EXPECT_EQ(zel::SystemErrorMessage(ERROR_INF_IN_USE_BY_DEVICES), u"The INF file is in use by one or more devices.\r\n");
  EXPECT_EQ(zel::SystemErrorMessage(0xDEAD), u"");
  // The result is built from the failure bit 0x80000000, facility 7 in the upper half and code 2
  // in the lower. Code 0 is passed through as S_OK, without the failure bit.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

TEST(LastError, OneMapTurnsErrnoIntoResults) {
  // The values the messages rest on: a missing file, a busy or forbidden
  // camera, one that is gone, a full disk.
  struct Case {
    int err;
    HRESULT hr;
  };
  // Several causes share one result: EACCES, EPERM and EROFS all mean access denied, and a used-up
  // quota or a file too large counts as a full disk. ENOMEM becomes E_OUTOFMEMORY and not a
  // wrapped Windows code.
  const Case cases[] = {
      {0, S_OK},
      {ENOENT, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {EACCES, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {EPERM, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {EROFS, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {EBUSY, HRESULT_FROM_WIN32(ERROR_BUSY)},
      {ENODEV, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
      {ENXIO, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
      {ENOSPC, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
      {EDQUOT, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
      {EFBIG, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
      {ENOMEM, E_OUTOFMEMORY},
      {EDOM, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
  };
  for (const auto& c : cases) EXPECT_EQ(zel::HresultFromErrno(c.err), c.hr) << c.err;
}

}  // namespace
