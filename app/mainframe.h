// The main window: the camera picture in its child view, the Device menu of
// capture devices, the photo, settings and effect commands, the frame rate in
// the status bar. It owns the media graphs (capturegraph.cpp), the operations
// that push settings into the filters (controlops.cpp), the photo pipeline
// and the shared anti-flicker word (mainframe.cpp). The widget work it
// asks for lives beside it: the device menu items (devicemenu.h), the
// recording's file dialog (recordingpath.h) and the status pane
// (statuspane.h).
//
// Everything here runs on the user-interface thread. The graph's streaming
// thread reaches the window only through posted messages: WM_GRAPH_EVENT
// from the graph's event interface and WM_SNAPSHOT_READY from the frame
// catcher.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/childview.h"
#include "app/framerate.h"
#include "app/settings.h"
#include "filters/interfaces/izelreversal.h"
#include "platform/com/comptr.h"
#include "platform/media/capture.h"
#include "platform/media/devices.h"
#include "platform/media/graph.h"
#include "platform/media/devicenotify.h"
#include "platform/media/samplegrabber.h"
#include "platform/shell/sharedmemory.h"
#include "platform/shell/toplevelwindows.h"
#include "platform/ui/window.h"
#include "utility/samplegrabbercb.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;


enum RunState { Stopped = 0, Previewing = 1, Capturing = 2 };

struct SizeEntry {
  int width, height;
};
// The 18 output sizes, indexed by DisplaySize and PhotoSize.
inline constexpr SizeEntry SizeTable[18] = {
    {160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 480},   {800, 600},
    {1024, 768},  {1280, 720},  {1280, 1024}, {1600, 1200}, {1920, 1080}, {2048, 1536},
    {2304, 1728}, {2560, 1920}, {3876, 2584}, {4000, 3000}, {5160, 3870}, {6324, 4742},
};

class CMainFrame final : public QMainWindow {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // Creation after construction: child view, status bar, language texts,
  // devices and the preview. False when the window cannot be made (the
  // program ends); a missing camera closes the window from here.
  bool Create();

  // The window as a message target (graph events, snapshots, device changes).
  HWND Handle() const { return m_target->Handle(); }
  CChildView* View() const { return m_view; }
  RunState State() const { return m_runState; }
  QLabel* StatusPane() const { return m_statusPane; }
  // The command's menu item, for tests and for the menu texts.
  QAction* Command(UINT id) const;
  // Runs command `id` as the menu would: only when it is enabled now.
  bool RunCommand(UINT id);

  // Capture graph.
  void EnumerateDevices();
  void SelectDefaultDevices();
  void ChooseDevices(IMoniker* video, IMoniker* audio);
  HRESULT CreateGraph();
  HRESULT CreateInputFilters();
  bool BuildPreviewGraph();
  bool BuildCaptureGraph(const std::u16string& path);
  bool StartPreview();
  bool StartCapture();
  bool StopGraph();
  void TearDownGraph();
  void ReleaseGraph();
  void SetupVideoWindow();
  LRESULT OnGraphEvent();
  bool OnDeviceChange(WPARAM event, LPARAM data);
  void ShowDeviceProperties();

  // Main window.
  void FitWindowToDisplaySize();
  void SetPhotoSize();
  void NotifyCompanion();
  void SavePhoto();
  void UpdateFrameRate();

  // Filter and device control.
  bool ApplyReversal(int vertical, int horizontal, int mosaicWidth);
  void ApplyZoom(int zoomIndex);
  void ApplyEffect(int effect);
  bool ApplyPhotoFrame(const std::u16string& name);
  bool ApplyText(const std::u16string& text, const zel::TextFormat& format);
  void ApplyAntiFlicker(int index);

  // The shared anti-flicker word; null when the area could not be had.
  std::int32_t* AntiFlickerWord() const;

  int VideoWidth() const { return m_nVideoWidth; }
  int VideoHeight() const { return m_nVideoHeight; }
  IBaseFilter* VideoCaptureFilter() const { return m_pVideoCapture.Get(); }
  IBaseFilter* AudioCaptureFilter() const { return m_pAudioCapture.Get(); }
  IBaseFilter* OverlayFilter() const { return m_pOverlay.Get(); }
  IBaseFilter* ReversalFilter() const { return m_pReversal.Get(); }
  IBaseFilter* Compressor() const { return m_pCompressor.Get(); }
  bool Recording() const { return m_bRecording; }
  bool WantAudio() const { return m_bWantAudio != 0; }
  CSampleGrabberCB& Grabber() { return m_grabberCB; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnMessage(const zel::WindowMessage& message);
  void RegisterTopLevel();
  void BuildMenus();
  void ApplyLanguageTexts();
  void UpdateCommandStates();
  void RebuildPropertiesItem();
  void ReleaseDeviceLists();
  void ReleaseDevices();
  void ShowMessage(const char16_t* text);
  // Tells the user why a camera of the machine cannot be used (another
  // program holds it, or the user may not open it) when `hr` says so.
  bool ExplainCameraFailure(HRESULT hr);
  // The camera in use left: the picture says so, and the camera is wanted back.
  void ShowCameraLost();
  // After a recording that could not start: the preview graph, rebuilt.
  void RestorePreview();
  // Commands 32794 and 32795: the settings or the effect sheet, modal.
  void ShowSheet(UINT id);
  // The reversal filter's interface; null after saying it is missing.
  zel::ComPtr<IZelReversal> ReversalOrSay();
  void StartFrameTimer();
  void UnregisterDeviceBroadcasts();
  void OnTimerTick();
  // Commands 32792 and 32793.
  void OnStartRecording();
  void OnStopRecording();

  // Menus and commands.
  QMenu* m_menus[5] = {};
  std::map<UINT, QAction*> m_commands;
  QLabel* m_statusPane = nullptr;
  CChildView* m_view = nullptr;
  std::unique_ptr<zel::QtMessageTarget> m_target;
  QTimer* m_timer = nullptr;

  // Devices.
  IMoniker* m_rgpVideoMonikers[10] = {};
  IMoniker* m_rgpAudioMonikers[10] = {};
  int m_nVideoDevices = 0;
  IMoniker* m_pVideoMoniker = nullptr;
  IMoniker* m_pAudioMoniker = nullptr;
  zel::media::HDEVNOTIFY m_hDevNotify = nullptr;
  // The DevicePath of the camera that was lost while in use: chosen again
  // when it comes back. Empty once a preview runs.
  std::u16string m_lostDevicePath;

  // Graph state.
  RunState m_runState = Stopped;
  // Set once the window closes itself (no camera): creation stops there.
  bool m_bClosing = false;
  bool m_bPreviewBuilt = false;
  bool m_bCaptureBuilt = false;
  bool m_bRecording = false;
  int m_bWantAudio = 1;
  int m_nPreallocMiB = 1;
  int m_nVideoWidth = 640;
  int m_nVideoHeight = 480;
  zel::ComPtr<ICaptureGraphBuilder2> m_pBuilder;
  zel::ComPtr<IGraphBuilder> m_pGraph;
  zel::ComPtr<IBaseFilter> m_pVideoCapture;
  zel::ComPtr<IBaseFilter> m_pAudioCapture;
  zel::ComPtr<IAMStreamConfig> m_pVideoConfig;
  zel::ComPtr<IAMStreamConfig> m_pAudioConfig;
  zel::ComPtr<IBaseFilter> m_pOverlay;
  zel::ComPtr<IBaseFilter> m_pReversal;
  zel::ComPtr<IBaseFilter> m_pGrabber;
  zel::ComPtr<IBaseFilter> m_pCompressor;
  zel::ComPtr<IVideoWindow> m_pVideoWindow;
  zel::ComPtr<IMediaEventEx> m_pEvents;
  zel::ComPtr<IAMDroppedFrames> m_pDroppedFrames;
  int m_nPropertyMenuIndex = -1;
  CSampleGrabberCB m_grabberCB;

  // Frame rate.
  FrameRateCounters m_frameRate;

  // The window as other programs see it; gone once the window closes.
  std::optional<zel::TopLevelWindow> m_topLevel;

  // The shared anti-flicker area, mapped for the window's life.
  std::optional<zel::SharedMemory> m_flickerArea;
  std::optional<zel::SharedMemoryView> m_flicker;
};
