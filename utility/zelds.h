// ZelDS: the utility library's static helpers. So far: Base64 between byte
// blocks and wide text (settings kept as byte blocks in the settings file),
// copying a resource of the running program into a file (restoring the
// default settings file), the last error in a message box, and releasing a
// moniker. The media-graph helpers join them with the graph.
#pragma once

#include "platform/base/resources.h"
#include "platform/base/types.h"
#include "platform/media/moniker.h"

class ZEL_EXPORT ZelDS {
 public:
  ZelDS() = delete;

  // `out` null: the characters to provide, terminating zero included. Otherwise
  // writes the text (CR LF after the group that takes a line beyond
  // lineLength - 4 characters) and a zero, and answers the characters before
  // the zero. 0 and nothing written when lineLength <= 4, length < 0, data is
  // null with length > 0, or the text would not fit an int.
  static int EncodeBase64(const BYTE* data, int length, WCHAR* out, int lineLength);

  // `out` null: the bytes to provide, terminating zero included. Otherwise
  // decodes `length` characters (CR and LF between groups skipped, characters
  // outside the alphabet read as 0, missing characters at the end read as "="),
  // writes a zero byte after the data and answers the data bytes. Never writes
  // more than the size the null call answers for the same length. Null text or
  // length < 0: treated as no text.
  static int DecodeBase64(const WCHAR* text, int length, BYTE* out);

  // Copies resource `name` of type `type` of the running program (not of this
  // library) into the file `path`, created or replaced. 1 on success; 0 when
  // the resource is missing or the file cannot be written (last error set).
  static int Res2File(const zel::ResourceId& name, const zel::ResourceId& type, LPCWSTR path);

  // Shows "Error Reason <number>: <system text>" for the thread's last error,
  // under `caption`, with an OK button.
  static void ShowLastErrorText(LPCWSTR caption);

  // Releases the moniker when there is one and leaves the pointer null.
  static void IMonRelease(IMoniker*& moniker);
};
