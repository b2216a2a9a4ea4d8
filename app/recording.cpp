// The recording side of the main window: the recording graph (camera through
// the MPEG-4 compressor into the AVI file, the microphone beside it, the
// camera's preview straight to the screen), its start with stream control,
// and the two recording commands.
#include <QTimer>

#include <filesystem>
#include <system_error>

#include "app/mainframe.h"
#include "app/recordingpath.h"
#include "app/resource.h"
#include "platform/base/paths.h"
#include "utility/zelds.h"

using zel::ComPtr;

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

bool FileExists(const std::u16string& path) {
  std::error_code ec;
  const std::filesystem::path native = zel::MapSystemPath(path);
  return !native.empty() && std::filesystem::exists(native, ec);
}

}  // namespace

bool CMainFrame::BuildCaptureGraph(const std::u16string& path) {
  if (m_bCaptureBuilt) return true;
  if (m_runState != Stopped || !m_pVideoCapture || (!m_pAudioCapture && m_bWantAudio)) return false;
  if (m_bPreviewBuilt) TearDownGraph();

  // A new file gets its room first; an existing one is written into.
  if (!FileExists(path) &&
      FAILED(m_pBuilder->AllocCapFile(path.c_str(), static_cast<std::uint64_t>(m_nPreallocMiB) * kMiB))) {
    ShowMessage(msg::kPreassignFailed);
    return false;
  }
  ComPtr<IBaseFilter> mux;
  if (FAILED(m_pBuilder->SetOutputFileName(&MEDIASUBTYPE_Avi, path.c_str(), mux.GetAddressOf(), nullptr))) {
    ShowMessage(msg::kSetOutputFileFailed);
    return false;
  }
  ComPtr<IConfigAviMux> config;
  if (SUCCEEDED(mux.As(&config))) {
    config->SetOutputCompatibilityIndex(TRUE);
    // The sound leads: video follows the audio stream's clock.
    if (m_bWantAudio && FAILED(config->SetMasterStream(1))) ShowMessage(msg::kSetMasterStreamFailed);
  }
  // Without the compressor installed the picture is recorded as it comes.
  if (FAILED(ZelDS::AddFilterByDisplayName(m_pGraph.Get(), kMp42CompressorName, m_pCompressor.GetAddressOf())))
    m_pCompressor.Reset();

  if (m_pBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pVideoCapture.Get(), m_pCompressor.Get(),
                               mux.Get()) != S_OK) {
    ShowMessage(msg::kRenderVideoCaptureFailed);
    return false;
  }
  const HRESULT hr =
      m_pBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, m_pVideoCapture.Get(), nullptr, nullptr);
  if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) {
    ShowMessage(msg::kBuildPreviewFailed);
    return false;
  }
  if (m_bWantAudio && m_pBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_pAudioCapture.Get(),
                                               nullptr, mux.Get()) != S_OK) {
    ShowMessage(msg::kRenderAudioCaptureFailed);
    return false;
  }

  SetupVideoWindow();
  if (!m_pEvents && SUCCEEDED(m_pGraph.As(&m_pEvents)))
    m_pEvents->SetNotifyWindow(reinterpret_cast<OAHWND>(Handle()), WM_GRAPH_EVENT, 0);
  m_bCaptureBuilt = true;
  return true;
}

bool CMainFrame::StartCapture() {
  if (m_runState == Capturing) return true;
  if (m_runState == Previewing) StopGraph();
  if (!m_bCaptureBuilt) return false;

  // The graph runs with the capture stream held, so that the file starts
  // only once everything runs.
  REFERENCE_TIME never = MAX_TIME;
  const bool controlled = SUCCEEDED(
      m_pBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &never, nullptr, 0, 0));
  ComPtr<IMediaControl> control;
  if (FAILED(m_pGraph.As(&control))) {
    ShowMessage(msg::kNoMediaControl);
    return false;
  }
  if (FAILED(controlled ? control->Run() : control->Pause())) {
    control->Stop();
    ShowMessage(msg::kStartGraphFailed);
    return false;
  }
  if (const std::int32_t* word = AntiFlickerWord()) {
    if (*word == 1) ApplyAntiFlicker(0);
    else if (*word == 2) ApplyAntiFlicker(1);
  }
  if (controlled) {
    REFERENCE_TIME end = MAX_TIME;
    m_pBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &end, 0, 0);
  } else if (FAILED(control->Run())) {
    control->Stop();
    ShowMessage(msg::kRunCaptureFailed);
    return false;
  }
  StartFrameTimer();
  m_runState = Capturing;
  return true;
}

void CMainFrame::OnStartRecording() {
  const std::optional<std::u16string> path = AskRecordingPath(this);
  if (!path) return;
  if (m_runState == Previewing) StopGraph();
  m_bRecording = BuildCaptureGraph(*path);
  if (!StartCapture()) RestorePreview();
}

void CMainFrame::RestorePreview() {
  m_bRecording = false;
  StopGraph();
  // A recording graph given up half-way may hold filters of the file that
  // nothing connects: the graph is made anew, as when the camera is chosen.
  ChooseDevices(m_pVideoMoniker, m_pAudioMoniker);
}

void CMainFrame::OnStopRecording() {
  m_bRecording = false;
  StopGraph();
  if (m_bCaptureBuilt) TearDownGraph();
  BuildPreviewGraph();
  StartPreview();
}
