/*
 * Provides folder browsing, item lists, icons, string resources and tray icons on top of Qt.
 * SHBrowseForFolderW runs a QFileDialog and registers it in Browsers() under a window handle, so
 * that the caller's callback can steer it through SendBrowserMessage while it is open.
 * Shell_NotifyIconW hands a call to the current NotifyIconRecorder, or keeps one QSystemTrayIcon
 * per owner window and id and posts its clicks back to the owner. Item lists and icons are heap
 * objects that the caller gives back with ILFree and DestroyIcon.
 */
#include "platform/ui/shellui.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "platform/base/wtext.h"
#include "platform/ui/dialogtemplate.h"
#include "platform/ui/qtext.h"

struct zel::ITEMIDLIST {
  std::u16string path;
};
struct zel::HICON__ {
  QIcon icon;
  bool shared = false;  // a program's icon resource: loaded once, never destroyed
};

namespace zel {

namespace {

// An open browser as a window: its handle takes the BFFM_ messages.
class BrowserWindow final : public MessageTarget {
 public:
  explicit BrowserWindow(QFileDialog* dialog) : m_dialog(dialog) {}
  ~BrowserWindow() override { Unregister(); }
  void Enqueue(const WindowMessage&) override {}

  QPointer<QFileDialog> m_dialog;
  QLabel* m_status = nullptr;
};

// The windows are locals of SHBrowseForFolderW, so an entry must be erased before that function
// returns.
std::map<HWND, BrowserWindow*>& Browsers() {
  static std::map<HWND, BrowserWindow*> open;
  return open;
}

void CopyTo(const std::u16string& text, char16_t* out, std::size_t room) {
  // `room` counts the terminator and must be at least 1, or room - 1 wraps round. Five characters
  // with room 4 are cut to three and a terminator.
  const std::size_t n = std::min(text.size(), room - 1);
  std::copy_n(text.data(), n, out);
  out[n] = u'\0';
}

}  // namespace

PIDLIST_ABSOLUTE ILCreateFromPathW(const char16_t* path) {
  if (!path || !*path) return nullptr;
  return new ITEMIDLIST{path};
}

void ILFree(PIDLIST_ABSOLUTE item) { delete item; }

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE item, char16_t* path) {
  if (path) path[0] = u'\0';
  // A path that does not fit is refused, not cut: the longest accepted has kMaxPath - 1
  // characters, which leaves one for the terminator. On failure a non-null `path` holds an empty
  // string.
  if (!item || !path || item->path.empty() || item->path.size() >= static_cast<std::size_t>(kMaxPath)) return FALSE;
  CopyTo(item->path, path, kMaxPath);
  return TRUE;
}

// Answers 1 for a message it knows, even when the button or status line it addresses is not there,
// and 0 for an unknown browser or message.
LRESULT SendBrowserMessage(HWND browser, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto it = Browsers().find(browser);
  if (it == Browsers().end() || !it->second->m_dialog) return 0;
  QFileDialog* dialog = it->second->m_dialog;
  switch (message) {
    case BFFM_ENABLEOK:
      if (auto* box = dialog->findChild<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Open)) ok->setEnabled(lParam != 0);
      return 1;
    case BFFM_SETSELECTIONW: {
      std::u16string path;
      // wParam tells what lParam points to: nonzero means a terminated path string, zero an item
      // list. A null lParam leaves the directory as it is.
      if (wParam) {
        if (lParam) path = reinterpret_cast<const char16_t*>(lParam);
      } else if (lParam) {
        path = reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam)->path;
      }
      if (!path.empty()) dialog->setDirectory(ToQString(path));
      return 1;
    }
    case BFFM_SETSTATUSTEXTW:
      if (QLabel* status = it->second->m_status)
        status->setText(lParam ? ToQString(reinterpret_cast<const char16_t*>(lParam)) : QString());
      return 1;
    default:
      return 0;
  }
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (!info || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  auto* owner = static_cast<QWidget*>(ControlWidget(info->hwndOwner));
  QFileDialog dialog(owner);
  // The grid layout used below and the button box that BFFM_ENABLEOK looks for are widgets of Qt's
  // own dialog, which a native one does not offer.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  BrowserWindow window(&dialog);
  // The title and the status line sit under the dialog's own rows.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const int row = grid->rowCount();
    auto* title = new QLabel(info->lpszTitle ? ToQString(info->lpszTitle).trimmed() : QString(), &dialog);
    grid->addWidget(title, row, 0, 1, grid->columnCount());
    if (info->ulFlags & BIF_STATUSTEXT) {
      window.m_status = new QLabel(&dialog);
      window.m_status->setObjectName(QStringLiteral("status"));
      grid->addWidget(window.m_status, row + 1, 0, 1, grid->columnCount());
    }
  }
  const HWND hwnd = window.Handle();
  Browsers()[hwnd] = &window;
  const auto tell = [&](UINT message, const QString& path) {
    if (!info->lpfn) return;
    // The item list lives only for this call, so the callback must copy the path if it needs it
    // later and must not free the item.
    ITEMIDLIST item{FromQString(QDir::toNativeSeparators(path))};
    info->lpfn(hwnd, message, message == BFFM_SELCHANGED ? reinterpret_cast<LPARAM>(&item) : 0, info->lParam);
  };
  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [&](const QString& path) {
    if (!path.isEmpty() && QFileInfo(path).isDir()) tell(BFFM_SELCHANGED, path);
  });
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                   [&](const QString& path) { tell(BFFM_SELCHANGED, path); });
  // Sent once the handle is in Browsers() and before the dialog is shown, so the callback can
  // already set a start directory or a status text.
  tell(BFFM_INITIALIZED, QString());
  const int result = dialog.exec();
  Browsers().erase(hwnd);
  if (result != QDialog::Accepted) return nullptr;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return nullptr;
  QString path = QDir::toNativeSeparators(chosen.front());
  // QFileInfo::fileName() is empty for a path that ends in a separator, so "/home/user/" becomes
  // "/home/user" and yields "user". The length test keeps the root "/" whole.
  if (path.size() > 1 && path.endsWith(QDir::separator())) path.chop(1);
  if (info->pszDisplayName) CopyTo(FromQString(QFileInfo(path).fileName()), info->pszDisplayName, kMaxPath);
  return new ITEMIDLIST{FromQString(path)};
}

HICON CreateIconFromImageData(std::span<const std::byte> data) {
  QPixmap pixmap;
  if (data.empty() ||
      !pixmap.loadFromData(reinterpret_cast<const uchar*>(data.data()), static_cast<uint>(data.size())))
    return nullptr;
  return new HICON__{QIcon(pixmap)};
}

HICON LoadIconResource(ModuleHandle module, const ResourceId& id) {
  const std::span<const std::byte> data = FindResourceData(module, id, u"Icon");
  if (data.empty()) return nullptr;
  // Resource icons are shared, as the system's are: one handle per resource.
  static auto* loaded = new std::map<const std::byte*, HICON>;
  // The key is the address of the resource's bytes, so a repeated load finds the first handle.
  // Data that cannot be decoded is not entered and is tried again on the next call.
  if (const auto it = loaded->find(data.data()); it != loaded->end()) return it->second;
  HICON icon = CreateIconFromImageData(data);
  if (icon) {
    icon->shared = true;
    (*loaded)[data.data()] = icon;
  }
  return icon;
}

BOOL DestroyIcon(HICON icon) {
  if (!icon) return FALSE;
  // A shared icon is reported as destroyed but kept, since the map in LoadIconResource still hands
  // it out.
  if (!icon->shared) delete icon;
  return TRUE;
}

std::u16string LoadStringResource(ModuleHandle module, int id) {
  const std::span<const std::byte> data = FindResourceData(module, id, u"String");
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

namespace {

NotifyIconRecorder*& CurrentRecorder() {
  static NotifyIconRecorder* recorder = nullptr;
  return recorder;
}
std::mutex& RecorderLock() {
  static std::mutex lock;
  return lock;
}

using IconKey = std::pair<HWND, UINT>;
std::map<IconKey, std::unique_ptr<QSystemTrayIcon>>& TrayIcons() {
  static auto* icons = new std::map<IconKey, std::unique_ptr<QSystemTrayIcon>>;  // outlives Qt's teardown
  return *icons;
}

void Update(QSystemTrayIcon& tray, const NOTIFYICONDATAW& data) {
  if ((data.uFlags & NIF_ICON) && data.hIcon) tray.setIcon(data.hIcon->icon);
  if (data.uFlags & NIF_TIP) {
    const std::u16string_view tip(data.szTip, std::char_traits<char16_t>::length(data.szTip));
    tray.setToolTip(ToQString(tip));
  }
  QObject::disconnect(&tray, &QSystemTrayIcon::activated, nullptr, nullptr);
  if ((data.uFlags & NIF_MESSAGE) && data.hWnd) {
    // Copied out of `data`, which belongs to the caller and may be gone by the time a click
    // arrives.
    const HWND owner = data.hWnd;
    const UINT message = data.uCallbackMessage;
    const UINT id = data.uID;
    QObject::connect(&tray, &QSystemTrayIcon::activated, &tray, [owner, message, id](QSystemTrayIcon::ActivationReason why) {
      // Only a double click and a context request are told apart; every other activation arrives
      // as a left button release. The owner gets the icon's id as wParam and this value as lParam.
      const LPARAM mouse = why == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                           : why == QSystemTrayIcon::Context ? WM_RBUTTONUP
                                                              : WM_LBUTTONUP;
      PostMessage(owner, message, id, mouse);
    });
  }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data) {
  if (!data) return FALSE;
  {
    std::lock_guard lock(RecorderLock());
    // Comes before the QApplication check, so recording works without Qt. The lock is held during
    // Record, so the recorder's destructor has to wait for it.
    if (NotifyIconRecorder* recorder = CurrentRecorder()) return recorder->Record(message, *data);
  }
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return FALSE;
  auto& icons = TrayIcons();
  const IconKey key{data->hWnd, data->uID};
  const auto it = icons.find(key);
  switch (message) {
    case NIM_ADD: {
      if (it != icons.end()) return FALSE;
      auto tray = std::make_unique<QSystemTrayIcon>();
      Update(*tray, *data);
      tray->show();
      icons.emplace(key, std::move(tray));
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == icons.end()) return FALSE;
      Update(*it->second, *data);
      return TRUE;
    case NIM_DELETE:
      if (it == icons.end()) return FALSE;
      icons.erase(it);
      return TRUE;
    default:
      return FALSE;
  }
}

NotifyIconRecorder::NotifyIconRecorder() {
  std::lock_guard lock(RecorderLock());
  m_previous = CurrentRecorder();
  CurrentRecorder() = this;
}

NotifyIconRecorder::~NotifyIconRecorder() {
  std::lock_guard lock(RecorderLock());
  // Puts back the previous recorder, which must still exist: with A and then B installed, B has to
  // end first.
  CurrentRecorder() = m_previous;
}

std::vector<NotifyIconCall> NotifyIconRecorder::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

void NotifyIconRecorder::SetAnswer(BOOL answer) {
  std::lock_guard lock(m_lock);
  m_answer = answer;
}

BOOL NotifyIconRecorder::Record(DWORD message, const NOTIFYICONDATAW& data) {
  std::lock_guard lock(m_lock);
  m_calls.push_back({message, data});
  return m_answer;
}

}  // namespace zel
