/*
 * Routes menu choices, posted messages, device changes and timer ticks to the media graph, and
 * keeps the window size and the photo buffer in step with the settings. The constructor opens the
 * shared area; Create then builds widgets, menus and texts before it lists the devices and selects
 * the default ones. A menu choice and a forwarded WM_COMMAND both end in RunCommand, which refuses
 * what m_runState does not allow. A photo takes two steps: ShotOne asks for a frame, and
 * WM_SNAPSHOT_READY later leads to SavePhoto. Closing runs through closeEvent, which stops the
 * graph before taking it apart.
 */
#include "app/mainframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include "app/configsheet.h"
#include "app/effectsheet.h"
#include "app/framerate.h"
#include "app/programicon.h"
#include "app/resizepixels.h"
#include "app/resource.h"
#include "app/statuspane.h"
#include "app/zelcameraapp.h"
#include "platform/base/wtext.h"
#include "platform/shell/processes.h"
#include "platform/shell/sharedmemory.h"
#include "platform/shell/shellopen.h"
#include "platform/shell/toplevelwindows.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qtext.h"
#include "utility/zelds.h"
#include "utility/zellang.h"

using zel::ToQString;

namespace {

std::u16string Lang(const char16_t* key) { return CZelLang::GetInstance()->GetLangString(u"MainMenu", key); }
std::u16string Lang(int key) { return CZelLang::GetInstance()->GetLangString(u"MainMenu", key); }

// Milliseconds of a monotonic clock, wrapping as the system's multimedia timer does.
std::uint32_t TickMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, which start over after about 49.7 days, so only differences
  // between two readings mean anything.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// 18 is the length of SizeTable; an index outside it gives the caller's fallback instead of
// reading past the table.
SizeEntry SizeAt(int index, SizeEntry otherwise) {
  return index >= 0 && index < 18 ? SizeTable[index] : otherwise;
}

}  // namespace

CMainFrame::CMainFrame()
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                               Qt::WindowCloseButtonHint),
      m_target(std::make_unique<zel::QtMessageTarget>([this](const zel::WindowMessage& m) { OnMessage(m); })) {
  // Every run starts with a 640 x 480 video area and 640 x 480 photos.
  zel::CameraSettings.DisplaySize = 4;
  zel::CameraSettings.PhotoSize = 4;
  // Other programs of the machine read and set the mains frequency here.
  m_flickerArea = zel::SharedMemory::Create(u"ShareZovFlicker", 512);
  // Without the area or its mapping the program goes on: m_flicker stays empty and AntiFlickerWord
  // answers null.
  if (!m_flickerArea) {
    ShowMessage(msg::kCreateMappingFailed);
  } else {
    m_flicker = m_flickerArea->Map();
    if (!m_flicker) ShowMessage(msg::kMapViewFailed);
  }
  resize(640, 480);
}

CMainFrame::~CMainFrame() {
  ReleaseDeviceLists();
  ZelDS::IMonRelease(m_pVideoMoniker);
  ZelDS::IMonRelease(m_pAudioMoniker);
}

// The order matters: the texts are put on menus that must already exist, and RegisterTopLevel
// publishes the title that ApplyLanguageTexts has set. The Help menu leaves the bar only after
// that, and its QMenu stays alive, so m_menus[4] and the About item remain valid pointers.
bool CMainFrame::Create() {
  m_view = new CChildView(this);
  setCentralWidget(m_view);
  m_statusPane = AddStatusPane(statusBar(), kStatusStartText);
  setWindowIcon(LoadProgramIcon(IDR_MAINFRAME));  // large and small: one icon holds every size
  m_timer = new QTimer(this);
  m_timer->setInterval(500);
  connect(m_timer, &QTimer::timeout, this, [this] { OnTimerTick(); });
  BuildMenus();
  ApplyLanguageTexts();
  RegisterTopLevel();
  // No about box and no manufacturer box: the Help menu goes.
  menuBar()->removeAction(m_menus[4]->menuAction());

  EnumerateDevices();
  // Without a camera the window is already closing, yet it was made, so this is no failure;
  // selecting devices now would work on a closing window.
  if (m_bClosing) return true;
  SelectDefaultDevices();
  m_hDevNotify = zel::media::RegisterDeviceNotification(Handle(), KSCATEGORY_CAPTURE);
  FitWindowToDisplaySize();
  return true;
}

// Each item carries its command id as its data, so one handler per menu serves its items through
// RunCommand. The Device menu gets no items here.
void CMainFrame::BuildMenus() {
  auto addMenu = [&](int index, const char16_t* caption) {
    m_menus[index] = menuBar()->addMenu(ToQString(caption));
    connect(m_menus[index], &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    connect(m_menus[index], &QMenu::triggered, this, [this](QAction* a) { RunCommand(a->data().toUInt()); });
  };
  auto addItem = [&](int menu, UINT id, const char16_t* caption) {
    QAction* item = m_menus[menu]->addAction(ToQString(caption));
    item->setData(id);
    m_commands[id] = item;
  };
  addMenu(0, kMenuFile);
  addItem(0, ID_APP_EXIT, kMenuExit);
  addMenu(1, kMenuDevice);
  addMenu(2, kMenuCapture);
  addItem(2, ID_CAPTURE_START, kMenuCaptureStart);
  addItem(2, ID_CAPTURE_STOP, kMenuCaptureStop);
  m_menus[2]->addSeparator();
  addItem(2, ID_CAPTURE_PHOTO, kMenuPhoto);
  addMenu(3, kMenuOption);
  addItem(3, ID_OPTION_CONFIG, kMenuConfig);
  addItem(3, ID_OPTION_EFFECT, kMenuEffect);
  addMenu(4, kMenuHelp);
  addItem(4, ID_APP_ABOUT, kMenuAbout);
}

// Menu captions are looked up by name, commands by their number. An empty answer keeps the
// built-in caption, so an incomplete language file still leaves usable menus.
void CMainFrame::ApplyLanguageTexts() {
  const std::u16string title = Lang(u"AppTitle");
  setWindowTitle(ToQString(title.empty() ? kDefaultTitle : title));
  const char16_t* barKeys[5] = {u"File", u"Device", u"Capture", u"Option", u"Help"};
  for (int i = 0; i < 5; ++i)
    if (const std::u16string text = Lang(barKeys[i]); !text.empty()) m_menus[i]->setTitle(ToQString(text));
  for (UINT id : {ID_APP_EXIT, ID_CAPTURE_START, ID_CAPTURE_STOP, ID_CAPTURE_PHOTO, ID_OPTION_CONFIG, ID_OPTION_EFFECT,
                  ID_APP_ABOUT})
    if (const std::u16string text = Lang(static_cast<int>(id)); !text.empty()) Command(id)->setText(ToQString(text));
}

QAction* CMainFrame::Command(UINT id) const {
  const auto it = m_commands.find(id);
  return it == m_commands.end() ? nullptr : it->second;
}

// Enabled states are derived afresh from m_runState on each call, so nothing has to update them
// when the state changes. Commands not named here, such as Exit, stay enabled.
void CMainFrame::UpdateCommandStates() {
  const bool previewing = m_runState == Previewing;
  for (auto& [id, item] : m_commands) {
    bool enabled = true;
    // One range spans the video and the audio ids, which relies on the video ids lying below the
    // audio ids. The devices cannot be changed while recording.
    if (id >= ID_VIDEO_DEVICE_FIRST && id < ID_AUDIO_DEVICE_FIRST + kMaxDevicesPerKind)
      enabled = m_runState != Capturing;
    else if (id == ID_CAPTURE_STOP)
      enabled = m_runState == Capturing;
    else if (id == ID_CAPTURE_START || id == ID_CAPTURE_PHOTO || id == ID_OPTION_CONFIG || id == ID_OPTION_EFFECT ||
             id == ID_DEVICE_PROPERTIES)
      enabled = previewing;
    item->setEnabled(enabled);
  }
}

bool CMainFrame::RunCommand(UINT id) {
  // A command can arrive as a posted message with no menu opened before it, so the states are
  // refreshed here and not left to aboutToShow.
  UpdateCommandStates();
  QAction* item = Command(id);
  if (!item || !item->isEnabled()) return false;
  if (id >= ID_VIDEO_DEVICE_FIRST && id < ID_VIDEO_DEVICE_FIRST + kMaxDevicesPerKind) {
    // The offset from the first id is the index into the device list; the current audio device is
    // passed along so that only the camera changes.
    ChooseDevices(m_rgpVideoMonikers[id - ID_VIDEO_DEVICE_FIRST], m_pAudioMoniker);
  } else if (id >= ID_AUDIO_DEVICE_FIRST && id < ID_AUDIO_DEVICE_FIRST + kMaxDevicesPerKind) {
    ChooseDevices(m_pVideoMoniker, m_rgpAudioMonikers[id - ID_AUDIO_DEVICE_FIRST]);
  } else if (id == ID_CAPTURE_START) {
    OnStartRecording();
  } else if (id == ID_CAPTURE_STOP) {
    OnStopRecording();
  } else if (id == ID_CAPTURE_PHOTO) {
    // This only asks for a frame; the file is written when WM_SNAPSHOT_READY comes back through
    // OnMessage.
    m_grabberCB.ShotOne();
  } else if (id == ID_OPTION_CONFIG || id == ID_OPTION_EFFECT) {
    ShowSheet(id);
  } else if (id == ID_DEVICE_PROPERTIES) {
    ShowDeviceProperties();
  } else if (id == ID_APP_EXIT) {
    close();
  } else {
    return false;
  }
  return true;
}

// The sheets write CameraSettings and the settings document on OK; the file
// follows only then.
void CMainFrame::ShowSheet(UINT id) {
  const std::u16string text = Lang(static_cast<int>(id));
  int result = zel::IDCANCEL;
  if (id == ID_OPTION_CONFIG) {
    CConfigSheet sheet(text.empty() ? kConfigCaption : text, this);
    result = sheet.DoModal();
  } else {
    CEffectSheet sheet(text.empty() ? kEffectCaption : text, this);
    result = sheet.DoModal();
  }
  if (result == zel::IDOK) CZelCameraApp::Instance()->SaveSettings();
}

void CMainFrame::RegisterTopLevel() {
  // Another program's message arrives on the registry's listening thread:
  // posting it (never waiting for the user-interface thread) keeps a closing
  // window from waiting on a message that waits on it.
  const HWND self = Handle();
  // The handler captures the handle by value and not the window, so the listening thread touches
  // no member of it. The title is the one at this moment.
  m_topLevel = zel::TopLevelWindow::Register(zel::FromQString(windowTitle()),
                                             [self](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                                               // Other messages are dropped with the answer 0, so
                                               // another program can post nothing but these two
                                               // through here.
                                               if (message == WM_COMMAND || message == WM_CLOSE)
                                                 zel::PostMessage(self, message, wParam, lParam);
                                               return 0;
                                             });
}

void CMainFrame::OnMessage(const zel::WindowMessage& message) {
  switch (message.message) {
    case WM_COMMAND:
      // The command id is the low 16 bits; the high word of a WM_COMMAND holds a notification
      // code, which is not used.
      RunCommand(static_cast<UINT>(message.wParam & 0xFFFF));
      break;
    case WM_CLOSE:
      close();
      break;
    case WM_GRAPH_EVENT:
      OnGraphEvent();
      break;
    case WM_SNAPSHOT_READY:
      SavePhoto();
      break;
    case WM_DEVICECHANGE:
      OnDeviceChange(message.wParam, message.lParam);
      break;
    default:
      break;
  }
}

void CMainFrame::ShowMessage(const char16_t* text) { zel::MessageBox(text, kAppCaption); }

void CMainFrame::UnregisterDeviceBroadcasts() {
  if (m_hDevNotify) zel::media::UnregisterDeviceNotification(m_hDevNotify);
  // Clearing the handle makes a second call do nothing.
  m_hDevNotify = nullptr;
}

// Outside messages and device broadcasts are cut off first, so no new ones come in while the graph
// goes. The graph is then stopped before it is torn down and released.
void CMainFrame::closeEvent(QCloseEvent* event) {
  m_topLevel.reset();
  UnregisterDeviceBroadcasts();
  StopGraph();
  TearDownGraph();
  ReleaseGraph();
  event->accept();
}

// The word is the first four bytes of the shared area.
std::int32_t* CMainFrame::AntiFlickerWord() const {
  return m_flicker ? static_cast<std::int32_t*>(m_flicker->Data()) : nullptr;
}

void CMainFrame::FitWindowToDisplaySize() {
  // A DisplaySize outside 0 to 17 shows the video at its own size: with -1 and a 352 x 288 camera
  // the view becomes 352 x 288.
  const SizeEntry size = SizeAt(zel::CameraSettings.DisplaySize, {m_nVideoWidth, m_nVideoHeight});
  // The minimum width tells a view fixed by an earlier call from one that merely happens to have
  // this size; the latter must still be fixed.
  if (m_view->width() == size.width && m_view->height() == size.height && m_view->minimumWidth() == size.width)
    return;
  // No sizing border: the view has exactly the display size and the window
  // follows it (with the menu and the status bar).
  m_view->setFixedSize(size.width, size.height);
  adjustSize();
  setFixedSize(sizeHint());
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  raise();
}

void CMainFrame::SetPhotoSize() {
  // The companion is told before the early return below, so it hears of the size even when the
  // buffer can stay.
  NotifyCompanion();
  const SizeEntry size = SizeAt(zel::CameraSettings.PhotoSize, {640, 480});
  PIC_PARAM& photo = zel::CameraSettings.PhotoParam;
  // Testing bits as well makes a later call try again after an allocation that failed, although
  // width and height were already stored.
  if (photo.width == size.width && photo.height == size.height && photo.bits) return;
  photo.width = size.width;
  photo.height = size.height;
  // Three bytes a pixel: 640 x 480 needs 921,600 bytes, and the table's largest size, 6324 x 4742,
  // needs 89,965,224, which still fits an int.
  photo.size = size.width * size.height * 3;
  delete[] photo.bits;
  // A failed allocation leaves null instead of throwing, and SavePhoto then returns without a
  // photo.
  photo.bits = new (std::nothrow) BYTE[static_cast<std::size_t>(photo.size)];
}

// Takes the first process with the wanted file name and sends the photo size index, not the
// pixels, to one of its windows. Does nothing when no such process or window is found.
void CMainFrame::NotifyCompanion() {
  const int photoSize = zel::CameraSettings.PhotoSize;
  pid_t companion = -1;
  for (const zel::ProcessEntry& p : zel::ListProcesses()) {
    if (p.exeFile == u"Lumetra.exe") {  // exactly, case and all
      companion = p.id;
      break;
    }
  }
  if (companion < 0) return;
  std::optional<zel::TopLevelWindowInfo> target;
  for (const zel::TopLevelWindowInfo& w : zel::EnumTopLevelWindows()) {
    if (w.processId != companion) continue;
    // Each window of the process replaces the one before, so without a "Capture Photo" title the
    // last one listed is used.
    target = w;
    if (w.title == u"Capture Photo") break;
  }
  if (target) zel::SendWindowMessage(target->handle, WM_SET_PHOTO_SIZE, static_cast<WPARAM>(photoSize), 0);
}

void CMainFrame::SavePhoto() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char name[64];
  // The milliseconds are not padded, so 7 ms ends the name in "_7.jpg"; they keep photos taken
  // within one second apart.
  std::snprintf(name, sizeof name, "%04d_%02d_%02d_%02d_%02d_%02d_%d.jpg", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  std::u16string path = zel::CameraSettings.FoldPath;
  // The name is joined without a separator, so FoldPath has to end with one.
  path += zel::Utf8ToUtf16(name);

  PIC_PARAM& photo = zel::CameraSettings.PhotoParam;
  const int w = m_grabberCB.m_nWidth, h = m_grabberCB.m_nHeight;
  // The buffer made by SetPhotoSize is required even when the frame's own size is used and that
  // buffer is not touched.
  if (!photo.bits || !m_grabberCB.m_pBuffer) return;
  const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 3;
  // A grabbed buffer shorter than width x height x 3 is refused, because the steps below are given
  // that many bytes to read.
  if (w <= 0 || h <= 0 || static_cast<std::size_t>(m_grabberCB.m_lBufferSize) < frameBytes) return;
  // A photo at the frame's own size is encoded from the grabbed frame where it
  // lies; the grabber leaves it alone until the next photo is asked for.
  PIC_PARAM grabbed{w, h, static_cast<int>(frameBytes), m_grabberCB.m_pBuffer};
  PIC_PARAM* picture = &grabbed;
  // With a 640 x 480 frame and a 1280 x 720 photo the frame is scaled into photo.bits; the grabbed
  // pixels are only read.
  if (w != photo.width || h != photo.height) {
    zel::ResizePixels(m_grabberCB.m_pBuffer, w, h, photo.bits, photo.width, photo.height, 3);
    picture = &photo;
  }

  const std::string narrow = zel::Utf16ToUtf8(path);
  // BmpToJpeg answers 1 even when it could not write (it has told the user
  // then): only a photo that was written is opened.
  m_grabberCB.BmpToJpeg(narrow.c_str(), picture);
  if (m_grabberCB.LastJpegWritten()) zel::ShellOpen(path);
}

void CMainFrame::StartFrameTimer() {
  // The counters are cleared before the timer runs, so the first tick sets the baseline and the
  // first rate appears on the second, about a second after the start.
  m_frameRate.Reset();
  m_timer->start();
}

void CMainFrame::OnTimerTick() { UpdateFrameRate(); }

void CMainFrame::UpdateFrameRate() {
  // The interface is looked up at the first tick that has a builder and a camera, then kept. If
  // the camera lacks it, the lookup repeats at each tick and the pane shows a rate of 0.
  if (!m_pDroppedFrames && m_pBuilder && m_pVideoCapture)
    m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pVideoCapture.Get(), IID_IAMDroppedFrames,
                              m_pDroppedFrames.GetVoidAddressOf());
  double framesPerSecond = 0;
  if (m_pDroppedFrames) {
    long count = 0;
    // A failed reading leaves the text and the counters alone, so the next rate covers the longer
    // gap: 30 frames over 1000 ms still give 30.
    if (FAILED(m_pDroppedFrames->GetNumNotDropped(&count))) return;
    const std::optional<double> rate = m_frameRate.Tick(count, TickMs());
    // The first tick of a run starts the counters: there is no rate yet.
    if (!rate) return;
    framesPerSecond = *rate;
  }
  m_statusPane->setText(ToQString(StatusPaneText(m_bRecording, framesPerSecond)));
}

// False means the event is not one handled here; true also covers broadcasts that were looked at
// and ignored.
bool CMainFrame::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
  // Broadcasts still queued when the program decided to close change nothing.
  if (m_bClosing) return true;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  // The device type is tested before the cast, since only a device-interface broadcast has a class
  // id to read.
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      static_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(header)->dbcc_classguid != KSCATEGORY_CAPTURE)
    return true;
  EnumerateDevices();
  // An arriving device is selected only when nothing runs, so a running preview or recording is
  // not disturbed; a removal just renews the lists.
  if (event == DBT_DEVICEARRIVAL && m_runState == Stopped) SelectDefaultDevices();
  return true;
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The video window is placed by hand to cover the view. Before Create has made the view, or
  // while no graph has a video window, there is nothing to place.
  if (m_pVideoWindow && m_view) m_pVideoWindow->SetWindowPosition(0, 0, m_view->width(), m_view->height());
}
