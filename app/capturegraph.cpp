// The media side of the main window: devices, the preview graph, its start
// and stop, graph events and device changes, the device's property pages.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <string>

#include "app/devicemenu.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "filters/interfaces/izelfilter.h"
#include "filters/interfaces/izelreversal.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/media/mediatype.h"
#include "platform/media/pages/propertyframe.h"
#include "platform/shell/inifile.h"
#include "platform/ui/qtext.h"
#include "utility/zelds.h"
#include "utility/zellang.h"

using zel::ComPtr;

using zel::ToQString;

namespace {

// CAMERA_VENDOR_ID has to expand to a string literal, because the two pieces are joined at compile
// time.
constexpr char16_t kVendorText[] = u"vid_" CAMERA_VENDOR_ID;

// A moniker's property, empty when it cannot be read.
bool ReadProperty(IMoniker* moniker, const char16_t* name, std::u16string* value) {
  // The property bag is the moniker's storage side, so a name or a path can be read without
  // creating the device's filter.
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.GetVoidAddressOf()))) return false;
  return SUCCEEDED(bag->Read(name, value));
}

// COM promises one fixed pointer per object only for IUnknown; two other interface pointers to the
// same object may differ. Both sides are therefore asked for IUnknown before comparing. Null
// equals nothing, not even another null.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  ComPtr<IUnknown> ia, ib;
  if (FAILED(a->QueryInterface(IID_IUnknown, ia.GetVoidAddressOf())) ||
      FAILED(b->QueryInterface(IID_IUnknown, ib.GetVoidAddressOf())))
    return false;
  return ia.Get() == ib.Get();
}

// A text of the language file's "Messages" section, or the program's own.
std::u16string MessageText(const char16_t* key, const char16_t* builtIn) {
  std::u16string text = CZelLang::GetInstance()->GetLangString(u"Messages", key);
  return text.empty() ? std::u16string(builtIn) : text;
}

}  // namespace

// Gives back the references that EnumerateDevices detached into the slots. The chosen pair
// survives this, because ChooseDevices takes references of its own.
void CMainFrame::ReleaseDeviceLists() {
  for (IMoniker*& m : m_rgpVideoMonikers) ZelDS::IMonRelease(m);
  for (IMoniker*& m : m_rgpAudioMonikers) ZelDS::IMonRelease(m);
}

// Fills the device menu and both moniker arrays again. The chosen monikers serve only to mark the
// matching entries; opening a device is left to ChooseDevices. Without a camera the window closes,
// while without a microphone the cameras already listed stay.
void CMainFrame::EnumerateDevices() {
  // Once the program has said it found no camera, it only closes.
  if (m_bClosing) return;
  QMenu* deviceMenu = m_menus[1];
  // Old items and old monikers go together, since a menu command finds its device by slot number.
  ClearDeviceItems(deviceMenu, m_commands);
  ReleaseDeviceLists();

  ComPtr<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devices.GetVoidAddressOf())))
    return;
  ComPtr<IEnumMoniker> video;
  // An empty category gives S_FALSE and no enumerator, which SUCCEEDED would let through, so the
  // test is against S_OK.
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, video.GetAddressOf(), 0) != S_OK) {
    // Set before the box shows: its own event loop handles device broadcasts,
    // and none of them may show the box again.
    m_bClosing = true;
    ShowMessage(msg::kNoDevice);
    UnregisterDeviceBroadcasts();
    StopGraph();
    TearDownGraph();
    ReleaseGraph();
    // Queued, so that this call and its callers return before the window begins to close.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    return;
  }
  // Slot and command number run in step: the third camera goes into entries[2] with the command
  // ID_VIDEO_DEVICE_FIRST + 2. The return value counts the monikers passed over, with or without a
  // readable name.
  auto list = [&](IEnumMoniker* monikers, IMoniker** entries, UINT firstCommand, IMoniker* current) {
    int index = 0;
    for (;;) {
      // Keeps index below the limit, so each array needs at least kMaxDevicesPerKind slots.
      if (index >= kMaxDevicesPerKind) break;
      ComPtr<IMoniker> moniker;
      ULONG fetched = 0;
      if (monikers->Next(1, moniker.GetAddressOf(), &fetched) != S_OK) break;
      std::u16string name;
      if (ReadProperty(moniker.Get(), u"FriendlyName", &name)) {
        // IsEqual compares the devices behind the monikers; a fresh enumeration can hand out new
        // objects for the same device, so comparing pointers could miss the current one.
        AddDeviceItem(deviceMenu, m_commands, name, firstCommand + static_cast<UINT>(index),
                      current && moniker->IsEqual(current) == S_OK, m_runState != Capturing);
        // The array takes over the reference that the smart pointer would otherwise drop at the
        // end of this pass.
        entries[index] = moniker.Detach();
      }
      // Counted even when the name could not be read: the slot stays unused, and later devices
      // keep slot and command aligned.
      ++index;
    }
    return index;
  };
  m_nVideoDevices = list(video.Get(), m_rgpVideoMonikers, ID_VIDEO_DEVICE_FIRST, m_pVideoMoniker);
  deviceMenu->addSeparator();

  ComPtr<IEnumMoniker> audio;
  if (devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, audio.GetAddressOf(), 0) != S_OK) {
    ShowMessage(msg::kNoMic);
    return;
  }
  list(audio.Get(), m_rgpAudioMonikers, ID_AUDIO_DEVICE_FIRST, m_pAudioMoniker);
}

void CMainFrame::SelectDefaultDevices() {
  if (m_bClosing || !m_rgpVideoMonikers[0]) return;
  IMoniker* video = m_rgpVideoMonikers[0];
  // The camera that was unplugged while in use is the one wanted back, not
  // whichever camera the list happens to start with.
  for (IMoniker* entry : m_rgpVideoMonikers) {
    std::u16string path;
    if (!m_lostDevicePath.empty() && entry && ReadProperty(entry, u"DevicePath", &path) && path == m_lostDevicePath) {
      video = entry;
      break;
    }
  }
  // The microphone is the first one listed, or null when there is none, which ChooseDevices
  // accepts.
  ChooseDevices(video, m_rgpAudioMonikers[0]);
}

// Switches to the given pair by dropping the whole graph and building a new one, then starts the
// preview. The test compares pointers, so a moniker from a later enumeration can count as a new
// choice even for the same device.
void CMainFrame::ChooseDevices(IMoniker* video, IMoniker* audio) {
  // A camera that could not be opened or started (another program held it)
  // is tried again when the user chooses it again.
  if (video != m_pVideoMoniker || audio != m_pAudioMoniker || m_runState == Stopped) {
    // The new references are taken before the old ones are dropped, because one of the two may be
    // the same object before and after, for instance when only the microphone changes.
    if (video) video->AddRef();
    if (audio) audio->AddRef();
    ZelDS::IMonRelease(m_pVideoMoniker);
    ZelDS::IMonRelease(m_pAudioMoniker);
    m_pVideoMoniker = video;
    m_pAudioMoniker = audio;

    // The order matters: filters cannot be disconnected while the graph runs, and TearDownGraph
    // needs the graph and capture filters that ReleaseGraph lets go.
    if (m_runState != Stopped) StopGraph();
    if (m_bPreviewBuilt || m_bCaptureBuilt) TearDownGraph();
    ReleaseGraph();
    // The new devices decide again whether recordings have sound: a
    // microphone chosen after a start without one is recorded.
    m_bWantAudio = 1;
    // After either failure m_pVideoCapture is null, so BuildPreviewGraph below refuses to build
    // and StartPreview finds no graph to run.
    if (FAILED(CreateGraph())) {
      ShowMessage(msg::kCreateGraphFailed);
    } else if (FAILED(CreateInputFilters())) {
      ReleaseGraph();
      ShowMessage(msg::kCreateInputFiltersFailed);
    }
    BuildPreviewGraph();
    StartPreview();
    if (m_pVideoCapture) RebuildPropertiesItem();
  }
  CheckDeviceItems(m_commands, m_rgpVideoMonikers, ID_VIDEO_DEVICE_FIRST, m_pVideoMoniker);
  CheckDeviceItems(m_commands, m_rgpAudioMonikers, ID_AUDIO_DEVICE_FIRST, m_pAudioMoniker);
}

// Creates only what is absent, so a second call keeps the existing builder and graph.
HRESULT CMainFrame::CreateGraph() {
  HRESULT hr = S_OK;
  if (!m_pBuilder) {
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          m_pBuilder.GetVoidAddressOf());
    if (FAILED(hr)) return hr;
  }
  if (!m_pGraph) {
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          m_pGraph.GetVoidAddressOf());
    if (FAILED(hr)) {
      // Builder and graph are kept as a pair; without a graph the builder goes too, and the next
      // call starts from nothing.
      m_pBuilder.Reset();
      return hr;
    }
  }
  // The builder must be given its graph before CreateInputFilters and BuildPreviewGraph use it to
  // find interfaces and render streams.
  return m_pBuilder->SetFiltergraph(m_pGraph.Get());
}

// Opens the chosen devices and adds their filters to the graph. A microphone that is missing or
// cannot be opened only turns sound off and still gives S_OK. On failure the clean-up is left to
// ChooseDevices, which calls ReleaseGraph.
HRESULT CMainFrame::CreateInputFilters() {
  m_pVideoCapture.Reset();
  std::u16string name;
  HRESULT hr = E_FAIL;
  if (m_pVideoMoniker) {
    ComPtr<IPropertyBag> bag;
    if (SUCCEEDED(m_pVideoMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.GetVoidAddressOf()))) {
      std::u16string path;
      // When the path lacks kVendorText the method returns -1, which FAILED takes as an error
      // because a negative HRESULT is one.
      bag->Read(u"DevicePath", &path);
      // Only this maker's cameras; the test is case-sensitive.
      if (path.find(kVendorText) == std::u16string::npos) return -1;
      if (FAILED(bag->Read(u"FriendlyName", &name))) name.clear();
      if (name.size() > 259) name.resize(259);
    }
    // The result is kept because ExplainCameraFailure reads from it why the camera would not open.
    hr = m_pVideoMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_pVideoCapture.GetVoidAddressOf());
  }
  if (!m_pVideoCapture) {
    if (!ExplainCameraFailure(hr)) ShowMessage(msg::kCreateVideoCaptureFailed);
    // A success code without a filter becomes E_FAIL, so the caller cannot go on with a null
    // camera.
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = m_pGraph->AddFilter(m_pVideoCapture.Get(), name.c_str());
  if (FAILED(hr)) {
    ShowMessage(msg::kInsertVideoCaptureFailed);
    return hr;
  }

  m_pVideoConfig.Reset();
  m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pVideoCapture.Get(), IID_IAMStreamConfig,
                            m_pVideoConfig.GetVoidAddressOf());
  if (!m_pVideoConfig) {
    ShowMessage(msg::kNoVideoStreamConfig);
  } else {
    AM_MEDIA_TYPE* format = nullptr;
    if (SUCCEEDED(m_pVideoConfig->GetFormat(&format)) && format) {
      const zel::media::MediaType type(*format);
      if (const VIDEOINFOHEADER* info = type.VideoInfo()) {
        m_nVideoWidth = info->bmiHeader.biWidth;
        // A negative biHeight marks a picture stored top row first; the size is its absolute
        // value, so -480 gives 480.
        m_nVideoHeight = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
        m_grabberCB.SetSize(Handle(), m_nVideoWidth, m_nVideoHeight);
        FitWindowToDisplaySize();
      }
      // Read before DeleteMediaType frees the format. A major type other than video is treated as
      // interleaved: sound is turned off and the microphone is not opened.
      const bool interleaved = format->majortype != MEDIATYPE_Video;
      DeleteMediaType(format);
      if (interleaved) {
        m_bWantAudio = 0;
        return S_OK;
      }
    }
  }

  if (!m_pAudioMoniker) {
    m_bWantAudio = 0;
    return S_OK;
  }
  m_pAudioCapture.Reset();
  m_pAudioMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_pAudioCapture.GetVoidAddressOf());
  if (!m_pAudioCapture) {
    m_bWantAudio = 0;
    ShowMessage(msg::kCreateAudioCaptureFailed);
    return S_OK;
  }
  std::u16string audioName;
  ReadProperty(m_pAudioMoniker, u"FriendlyName", &audioName);
  // Unlike a microphone that will not open, one the graph does not accept fails the whole method,
  // and ChooseDevices then lets the camera go as well.
  hr = m_pGraph->AddFilter(m_pAudioCapture.Get(), audioName.c_str());
  if (FAILED(hr)) {
    ShowMessage(msg::kInsertAudioCaptureFailed);
    return hr;
  }
  m_pAudioConfig.Reset();
  m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_pAudioCapture.Get(), IID_IAMStreamConfig,
                            m_pAudioConfig.GetVoidAddressOf());
  if (!m_pAudioConfig) ShowMessage(msg::kNoAudioStreamConfig);
  return S_OK;
}

// Returns true when it has shown a box of its own; callers show their general message only on
// false. The Win32 codes arrive wrapped as HRESULTs, so ERROR_ACCESS_DENIED (5) is compared as
// 0x80070005.
bool CMainFrame::ExplainCameraFailure(HRESULT hr) {
  const char16_t* text = hr == HRESULT_FROM_WIN32(ERROR_BUSY)            ? msg::kCameraBusy
                         : hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ? msg::kCameraNotAllowed
                                                                         : nullptr;
  if (!text) return false;
  std::u16string name;
  if (!m_pVideoMoniker || !ReadProperty(m_pVideoMoniker, u"FriendlyName", &name)) name = u"?";
  std::u16string message = text;
  // Both texts must contain %1: if find came back with npos, replace would throw
  // std::out_of_range.
  message.replace(message.find(u"%1"), 2, name);
  ShowMessage(message.c_str());
  return true;
}

// Builds the chain camera, overlay, reversal, grabber, renderer. It needs a stopped graph and an
// open camera, and a preview already built is kept. Every step reports its own failure and leaves
// m_bPreviewBuilt false.
bool CMainFrame::BuildPreviewGraph() {
  if (m_bPreviewBuilt) return true;
  if (m_runState != Stopped || !m_pVideoCapture) return false;
  // The recording graph hangs on the same capture filter, so its downstream filters have to go
  // first.
  if (m_bCaptureBuilt) TearDownGraph();

  if (FAILED(ZelDS::AddFilterByCLSID(m_pGraph.Get(), CLSID_ZelOverlayFilter, u"Zel Overlay", m_pOverlay.GetAddressOf()))) {
    ShowMessage(msg::kInsertOverlayFailed);
    return false;
  }
  // VFW_S_NOPREVIEWPIN is a success: the camera has no preview pin and the builder took the
  // preview from the capture pin. Other success codes are refused here, which a plain FAILED test
  // would not do.
  HRESULT hr = m_pBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, m_pVideoCapture.Get(), nullptr,
                                        m_pOverlay.Get());
  if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) {
    ShowMessage(msg::kBuildPreviewFailed);
    return false;
  }
  if (FAILED(ZelDS::AddFilterByCLSID(m_pGraph.Get(), CLSID_ZelReversalFilter, u"Zel Reversal",
                                     m_pReversal.GetAddressOf()))) {
    ShowMessage(msg::kInsertReversalFailed);
    return false;
  }
  if (FAILED(ZelDS::ConnectFilters(m_pGraph.Get(), m_pOverlay.Get(), m_pReversal.Get()))) {
    ShowMessage(msg::kConnectOverlayReversalFailed);
    return false;
  }
  if (FAILED(ZelDS::AddFilterByCLSID(m_pGraph.Get(), CLSID_SampleGrabber, u"Grabber", m_pGrabber.GetAddressOf()))) {
    ShowMessage(msg::kInsertGrabberFailed);
    return false;
  }
  ComPtr<ISampleGrabber> grabber;
  m_pGrabber.As(&grabber);
  // The type must be set before the grabber is connected by the RenderStream below. Asking for
  // RGB24 makes the graph put in a converter when the camera delivers another format; the fields
  // left zero place no demand.
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.bFixedSizeSamples = TRUE;
  if (!grabber || FAILED(grabber->SetMediaType(&type))) {
    ShowMessage(msg::kSetMediaTypeFailed);
    return false;
  }
  grabber->SetBufferSamples(FALSE);
  grabber->SetOneShot(FALSE);
  // The 1 selects BufferCB, which gets a pointer to the data, where 0 would select SampleCB. With
  // buffering and one-shot off, frames keep coming to the callback without an extra copy being
  // stored.
  grabber->SetCallback(&m_grabberCB, 1);

  SetPhotoSize();

  // No renderer is named, so the builder adds the default one after the grabber.
  hr = m_pBuilder->RenderStream(nullptr, &MEDIATYPE_Video, m_pReversal.Get(), m_pGrabber.Get(), nullptr);
  if (FAILED(hr)) {
    ShowMessage(msg::kBuildPreviewFailed);
    return false;
  }
  ComPtr<IZelFilter> overlay;
  if (FAILED(m_pOverlay.As(&overlay)))
    ShowMessage(msg::kNoZelFilter);
  else
    overlay->SetVideoSize(m_nVideoWidth, m_nVideoHeight);

  // The reversal filter computes its zoom crop from the size it holds, so
  // ApplyReversal (which sets it) goes before ApplyZoom.
  ApplyReversal(zel::CameraSettings.ReversalV, zel::CameraSettings.ReversalH, zel::CameraSettings.MosaicWidth);
  ApplyPhotoFrame(zel::CameraSettings.PhotoFrame);
  ApplyText(zel::CameraSettings.TextContent, zel::CameraSettings.TextFormat);
  ApplyAntiFlicker(zel::CameraSettings.Frequency);
  ApplyZoom(zel::CameraSettings.ZoomOut);
  ApplyEffect(zel::CameraSettings.EffectNumber);

  // Only now is there a renderer for the graph's IVideoWindow to act on.
  SetupVideoWindow();
  if (!m_pEvents && SUCCEEDED(m_pGraph.As(&m_pEvents)))
    m_pEvents->SetNotifyWindow(reinterpret_cast<OAHWND>(Handle()), WM_GRAPH_EVENT, 0);
  // Set last, so that a build that stopped half way does not count as built.
  m_bPreviewBuilt = true;
  return true;
}

bool CMainFrame::StartPreview() {
  if (m_runState == Previewing) return true;
  if (!m_bPreviewBuilt) return false;
  ComPtr<IMediaControl> control;
  HRESULT hr = E_NOINTERFACE;
  if (SUCCEEDED(m_pGraph.As(&control))) hr = control->Run();
  // Run can fail after some filters have already started; Stop brings them all back to rest.
  if (FAILED(hr) && control) control->Stop();
  if (SUCCEEDED(hr)) {
    StartFrameTimer();
    m_runState = Previewing;
    // A camera is running, so SelectDefaultDevices no longer has to look for the lost one.
    m_lostDevicePath.clear();
    m_view->ShowLive();
    return true;
  }
  if (!ExplainCameraFailure(hr)) ShowMessage(msg::kRunPreviewFailed);
  return false;
}

bool CMainFrame::StopGraph() {
  // Read by a program outside the package, every time the graph stops.
  zel::WritePrivateProfileString(u"Info", u"value", u"1008", u"C:\\WINDOWS\\system32\\camera.ini");
  // False has two meanings here: the graph was stopped already, which passes without a box, or
  // stopping failed, which is reported below and leaves timer and state as they were.
  if (m_runState == Stopped) return false;
  ComPtr<IMediaControl> control;
  if (m_pGraph && SUCCEEDED(m_pGraph.As(&control)) && SUCCEEDED(control->Stop())) {
    m_timer->stop();
    m_runState = Stopped;
    return true;
  }
  ShowMessage(msg::kStopGraphFailed);
  return false;
}

// Takes away everything downstream of the capture filters but leaves those in the graph, so
// another chain can be built on the same devices. The graph must be stopped first.
void CMainFrame::TearDownGraph() {
  m_pEvents.Reset();
  if (m_pVideoWindow) {
    // Hidden before it loses its owner; otherwise the renderer's window would show for a moment as
    // a window of its own.
    m_pVideoWindow->put_Visible(FALSE);
    m_pVideoWindow->put_Owner(0);
    m_pVideoWindow.Reset();
  }
  if (m_pGraph) {
    if (m_pVideoCapture) ZelDS::NukeDownstream(m_pGraph.Get(), m_pVideoCapture.Get());
    if (m_pAudioCapture) ZelDS::NukeDownstream(m_pGraph.Get(), m_pAudioCapture.Get());
  }
  m_pCompressor.Reset();
  m_pOverlay.Reset();
  m_pReversal.Reset();
  m_pGrabber.Reset();
  m_pDroppedFrames.Reset();
  // The recording flag means a recording graph is built: a graph stopped by
  // a lost device and rebuilt for the preview no longer records.
  if (m_bCaptureBuilt) m_bRecording = false;
  m_bPreviewBuilt = false;
  m_bCaptureBuilt = false;
}

// Only drops references: it neither stops the graph nor resets the built flags, so StopGraph and
// TearDownGraph belong before it.
void CMainFrame::ReleaseGraph() {
  m_pVideoCapture.Reset();
  m_pAudioCapture.Reset();
  m_pVideoConfig.Reset();
  m_pAudioConfig.Reset();
  m_pGraph.Reset();
  m_pBuilder.Reset();
}

void CMainFrame::SetupVideoWindow() {
  if (!m_pVideoWindow && FAILED(m_pGraph.As(&m_pVideoWindow))) {
    ShowMessage(msg::kNoVideoWindow);
    return;
  }
  // The owner and the child style come before the position, which then counts from the view's
  // corner. Showing the window comes last, so it does not appear elsewhere first.
  m_pVideoWindow->put_Owner(reinterpret_cast<OAHWND>(m_view->Handle()));
  m_pVideoWindow->put_WindowStyle(WS_CHILD | WS_CLIPCHILDREN);
  m_pVideoWindow->SetWindowPosition(0, 0, m_view->width(), m_view->height());
  m_pVideoWindow->put_Visible(TRUE);
}

LRESULT CMainFrame::OnGraphEvent() {
  if (!m_pEvents) return 0;
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  bool recordingEnded = false, diskFull = false;
  // One window message can stand for several events, so the queue is emptied; the timeout of 0
  // ends the loop at once when nothing waits. m_pEvents is tested again on each pass because
  // handling an event may clear it.
  while (m_pEvents && m_pEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    bool last = false;
    if (code == EC_ERRORABORT) {
      StopGraph();
      m_statusPane->clear();
      if (m_bCaptureBuilt) {
        recordingEnded = true;
        // For EC_ERRORABORT p1 carries the HRESULT; a full disk is ERROR_DISK_FULL (112), seen
        // here as 0x80070070. Once set, the flag survives later aborts in the same run.
        diskFull = diskFull || static_cast<HRESULT>(p1) == HRESULT_FROM_WIN32(ERROR_DISK_FULL);
      }
    } else if (code == EC_DEVICE_LOST && p2 == 0 &&
               SameObject(reinterpret_cast<IUnknown*>(p1), m_pVideoCapture.Get())) {
      // A p2 of 0 means the device was removed, 1 that it is back. p1 is the filter concerned, and
      // comparing it with the camera keeps a lost microphone from ending the preview.
      StopGraph();
      m_statusPane->clear();
      ShowCameraLost();
      // With the camera gone there is no preview to go back to, so an abort seen earlier in this
      // loop is dropped.
      recordingEnded = false;
      last = true;
    }
    // Parameters of every event fetched have to be freed, the last one included, so the break
    // comes after this.
    if (m_pEvents) m_pEvents->FreeEventParams(code, p1, p2);
    if (last) break;
  }
  // A recording that ended on its own goes back to the preview, as a stop
  // does; the preview runs again before the user is told why.
  if (recordingEnded) {
    OnStopRecording();
    if (diskFull) ShowMessage(MessageText(kDiskFullKey, kDiskFullText).c_str());
  }
  return 1;
}

void CMainFrame::ShowCameraLost() {
  // Cleared first, so that without a moniker no older path remains. SelectDefaultDevices later
  // compares the listed cameras with this path.
  m_lostDevicePath.clear();
  if (m_pVideoMoniker) ReadProperty(m_pVideoMoniker, u"DevicePath", &m_lostDevicePath);
  m_view->ShowDisconnected(ToQString(MessageText(kCameraDisconnectedKey, kCameraDisconnectedText)));
}

void CMainFrame::RebuildPropertiesItem() {
  // The item is there only when the camera has property pages to show.
  std::u16string text;
  ComPtr<ISpecifyPropertyPages> pages;
  CAUUID list{};
  if (SUCCEEDED(m_pVideoCapture.As(&pages)) && SUCCEEDED(pages->GetPages(&list))) {
    const bool any = list.cElems > 0;
    // GetPages allocates the array and the caller frees it; only the count is needed here.
    CoTaskMemFree(list.pElems);
    if (any) {
      text = CZelLang::GetInstance()->GetLangString(u"MainMenu", u"VideoCapFlter");
      if (text.empty()) text = kVideoCapFilterText;
    }
  }
  SetPropertiesItem(m_menus[3], m_commands, text);
  // The index is -1 while the item is absent, otherwise 0.
  m_nPropertyMenuIndex = text.empty() ? -1 : 0;
}

void CMainFrame::ShowDeviceProperties() {
  ComPtr<ISpecifyPropertyPages> pages;
  if (!m_pVideoCapture || FAILED(m_pVideoCapture.As(&pages))) return;
  CAUUID list{};
  if (FAILED(pages->GetPages(&list))) return;
  IUnknown* objects[] = {m_pVideoCapture.Get()};
  // The frame is modal, so the page list stays in use until the user closes it and is freed only
  // afterwards.
  OleCreatePropertyFrame(Handle(), 30, 80, nullptr, 1, objects, list.cElems, list.pElems, 0, 0, nullptr);
  CoTaskMemFree(list.pElems);
}
