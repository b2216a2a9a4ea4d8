// The save-file dialog: one service for every program of the package, shown
// as a Qt file dialog. Tests (and programs without a person in front of them)
// install a FileDialogRecorder, which answers instead of asking and records
// what was asked.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zel {

inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;

// A filter in the system's form, "<text>|<patterns>|...|" ending in "||"
// (patterns separated by ';'), as the dialog's list shows it: one entry
// "<text> (<patterns separated by blanks>)" per pair. Pairs without patterns
// are left out; an empty filter gives no entry.
ZEL_PLATFORM_API std::vector<std::u16string> FileDialogFilters(std::u16string_view filter);

struct FileDialogRequest {
  std::u16string filter;       // as given
  std::u16string initialName;  // empty: none
  DWORD flags = 0;
};

// A modal save-file dialog owned by `parent` (a QWidget*, may be null). The
// chosen path as the user gave it, or nothing when cancelled. An existing
// file is asked about only with OFN_OVERWRITEPROMPT.
ZEL_PLATFORM_API std::optional<std::u16string> GetSaveFileName(void* parent, const FileDialogRequest& request);

// While alive, save-file dialogs are answered from here (the queued answers
// in order, then cancel) and recorded.
class ZEL_PLATFORM_API FileDialogRecorder {
 public:
  FileDialogRecorder();
  ~FileDialogRecorder();
  FileDialogRecorder(const FileDialogRecorder&) = delete;
  FileDialogRecorder& operator=(const FileDialogRecorder&) = delete;

  // The next dialog is answered with `path`; nothing means cancel.
  void Answer(std::optional<std::u16string> path);
  std::vector<FileDialogRequest> Asked() const;
  std::optional<std::u16string> Take(const FileDialogRequest& request);

 private:
  mutable std::mutex m_lock;
  std::deque<std::optional<std::u16string>> m_answers;
  std::vector<FileDialogRequest> m_asked;
  FileDialogRecorder* m_previous;
};

}  // namespace zel
