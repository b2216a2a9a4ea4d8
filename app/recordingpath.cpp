/*
 * Asks for the recording's file through the shared save dialog, without suggesting a name.
 */
#include "app/recordingpath.h"

#include "app/resource.h"
#include "platform/ui/filedialog.h"

std::optional<std::u16string> AskRecordingPath(QWidget* owner) {
  return zel::GetSaveFileName(owner, {kAviFilter, std::u16string(), zel::OFN_HIDEREADONLY});
}
