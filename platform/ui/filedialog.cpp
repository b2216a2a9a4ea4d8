/*
 * Answers a request for a save path either from the innermost live FileDialogRecorder or from a
 * modal Qt dialog. GetSaveFileName looks for a recorder first, so with one installed no Qt object
 * is created; otherwise it turns the filter and flags into dialog settings and waits for the user.
 * The current recorder is a process-wide pointer guarded by RecorderLock(). A recorder's queue and
 * log have a lock of their own, taken second.
 */
#include "platform/ui/filedialog.h"

#include <QFileDialog>
#include <QStringList>
#include <QWidget>

#include "platform/ui/qtext.h"

namespace zel {
namespace {

std::mutex& RecorderLock() {
  static std::mutex m;
  return m;
}
FileDialogRecorder*& CurrentRecorder() {
  static FileDialogRecorder* recorder = nullptr;
  return recorder;
}

// Returns at least one part, empty ones included: "a||" gives "a", "" and "". The parts are views
// into `text`, which must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::u16string_view::npos ? std::u16string_view::npos : at - start));
    if (at == std::u16string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::vector<std::u16string> FileDialogFilters(std::u16string_view filter) {
  std::vector<std::u16string> entries;
  const std::vector<std::u16string_view> parts = Split(filter, u'|');
  // Walks pairs of text and patterns; a last part without a partner is dropped. "Text|*.txt;
  // *.log||" splits into "Text", "*.txt; *.log", "" and "", which gives the one entry "Text (*.txt
  // *.log)" and then the stop.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty() && parts[i + 1].empty()) break;  // the "||" that ends the list
    std::u16string patterns;
    for (std::u16string_view p : Split(parts[i + 1], u';')) {
      while (!p.empty() && p.front() == u' ') p.remove_prefix(1);
      while (!p.empty() && p.back() == u' ') p.remove_suffix(1);
      if (p.empty()) continue;
      if (!patterns.empty()) patterns += u' ';
      patterns += p;
    }
    if (patterns.empty()) continue;
    std::u16string entry(parts[i]);
    entry += u" (";
    entry += patterns;
    entry += u')';
    entries.push_back(std::move(entry));
  }
  return entries;
}

FileDialogRecorder::FileDialogRecorder() {
  std::lock_guard guard(RecorderLock());
  m_previous = CurrentRecorder();
  CurrentRecorder() = this;
}

FileDialogRecorder::~FileDialogRecorder() {
  std::lock_guard guard(RecorderLock());
  // Restores the recorder this one replaced, so nested recorders must end in reverse order of
  // construction.
  CurrentRecorder() = m_previous;
}

void FileDialogRecorder::Answer(std::optional<std::u16string> path) {
  std::lock_guard guard(m_lock);
  m_answers.push_back(std::move(path));
}

std::vector<FileDialogRequest> FileDialogRecorder::Asked() const {
  std::lock_guard guard(m_lock);
  return m_asked;
}

std::optional<std::u16string> FileDialogRecorder::Take(const FileDialogRequest& request) {
  std::lock_guard guard(m_lock);
  m_asked.push_back(request);
  // The request is logged before this test, so a cancelled dialog shows up in Asked() as well.
  if (m_answers.empty()) return std::nullopt;
  std::optional<std::u16string> answer = std::move(m_answers.front());
  m_answers.pop_front();
  return answer;
}

std::optional<std::u16string> GetSaveFileName(void* parent, const FileDialogRequest& request) {
  {
    std::lock_guard guard(RecorderLock());
    if (FileDialogRecorder* recorder = CurrentRecorder()) return recorder->Take(request);
  }
  QFileDialog dialog(static_cast<QWidget*>(parent));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const std::u16string& entry : FileDialogFilters(request.filter)) filters << ToQString(entry);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  // Qt asks before overwriting by default, so it is the missing flag that needs an option.
  if (!(request.flags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (request.flags & OFN_HIDEREADONLY) dialog.setOption(QFileDialog::ReadOnly, false);
  if (!request.initialName.empty()) dialog.selectFile(ToQString(request.initialName));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return FromQString(chosen.front());
}

}  // namespace zel
