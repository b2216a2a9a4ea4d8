// The camera application's resources: command identifiers, string and menu
// resources with their built-in texts, and the messages it shows.
#pragma once

#include "platform/base/types.h"

// Menu and icon of the main window; string 129 starts the status pane.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDS_STATUS_START = 129;
inline constexpr char16_t kStatusStartText[] = u"Camera Capture";

// Commands.
inline constexpr UINT ID_APP_EXIT = 57665;
inline constexpr UINT ID_APP_ABOUT = 57664;
inline constexpr UINT ID_VIDEO_DEVICE_FIRST = 32771;  // .. 32780
inline constexpr UINT ID_AUDIO_DEVICE_FIRST = 32781;  // .. 32790
inline constexpr int kMaxDevicesPerKind = 10;
inline constexpr UINT ID_CAPTURE_PHOTO = 32791;
inline constexpr UINT ID_CAPTURE_START = 32792;
inline constexpr UINT ID_CAPTURE_STOP = 32793;
inline constexpr UINT ID_OPTION_CONFIG = 32794;
inline constexpr UINT ID_OPTION_EFFECT = 32795;
inline constexpr UINT ID_DEVICE_PROPERTIES = 32800;

// Window messages of the application.
inline constexpr UINT WM_GRAPH_EVENT = 3033;
inline constexpr UINT WM_SET_PHOTO_SIZE = 3046;  // to the companion snapshot program

// Built-in texts, kept when the language file has none.
inline constexpr char16_t kAppCaption[] = u"ZelCamera";
inline constexpr char16_t kDefaultTitle[] = u"DUV2.0 ED IDORUV";
inline constexpr char16_t kVideoCapFilterText[] = u"Video Capture Filter";
inline constexpr char16_t kConfigCaption[] = u"Config";
inline constexpr char16_t kEffectCaption[] = u"Effect";
// The recording's save-file dialog and the status pane while recording.
inline constexpr char16_t kAviFilter[] = u"AVI File(*.avi)|*.avi||";
inline constexpr char16_t kCaptureStatus[] = u"Capture";
// The video compressor category's MPEG-4 version 2 codec.
inline constexpr char16_t kMp42CompressorName[] = u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\mp42";

// The menu of resource 128 as built in: menu-bar items and their captions.
inline constexpr char16_t kMenuFile[] = u"文件(&F)";
inline constexpr char16_t kMenuExit[] = u"退出(&X)";
inline constexpr char16_t kMenuDevice[] = u"设备(&D)";
inline constexpr char16_t kMenuCapture[] = u"捕捉(&C)";
inline constexpr char16_t kMenuCaptureStart[] = u"Capture Video";
inline constexpr char16_t kMenuCaptureStop[] = u"Stop Capture";
inline constexpr char16_t kMenuPhoto[] = u"拍照";
inline constexpr char16_t kMenuOption[] = u"选项(&O)";
inline constexpr char16_t kMenuConfig[] = u"设置";
inline constexpr char16_t kMenuEffect[] = u"特效";
inline constexpr char16_t kMenuHelp[] = u"帮助(&H)";
inline constexpr char16_t kMenuAbout[] = u"关于(&A)...";

// Texts of the language files' "Messages" section, kept when a file has none:
// a recording that the full disk ended, and the picture of a camera that left.
inline constexpr char16_t kDiskFullKey[] = u"DiskFull";
inline constexpr char16_t kDiskFullText[] =
    u"The disk is full. The recording has stopped; everything recorded until then is in the file.";
inline constexpr char16_t kCameraDisconnectedKey[] = u"CameraDisconnected";
inline constexpr char16_t kCameraDisconnectedText[] = u"Camera disconnected";

// Messages.
namespace msg {
inline constexpr char16_t kNoDevice[] = u"Can't find device ! Please make sure device is connected and try again !";
inline constexpr char16_t kNoMic[] = u"Can't find Mic device!!!";
inline constexpr char16_t kCreateGraphFailed[] = u"Create Graph Builder Failed！";
inline constexpr char16_t kCreateInputFiltersFailed[] = u"Create Input Filters Failed！";
inline constexpr char16_t kCreateVideoCaptureFailed[] = u"Create Video Capture Filter Failed！";
inline constexpr char16_t kInsertVideoCaptureFailed[] = u"Insert Video Capture Filter Failed！";
inline constexpr char16_t kNoVideoStreamConfig[] = u"Can't Find VCapture:IAMStreamConfig";
inline constexpr char16_t kCreateAudioCaptureFailed[] = u"Create Audio Capture Filter Failed！";
inline constexpr char16_t kInsertAudioCaptureFailed[] = u"Insert Audio Capture Filter Failed！";
inline constexpr char16_t kNoAudioStreamConfig[] = u"Can't Find ACapture:IAMStreamConfig！";
inline constexpr char16_t kInsertOverlayFailed[] = u"Insert Zel Overlay Filter Failed！";
inline constexpr char16_t kBuildPreviewFailed[] = u"Build Preview Graph Failed！";
inline constexpr char16_t kInsertReversalFailed[] = u"Insert Zel Reversal Filter Failed！";
inline constexpr char16_t kConnectOverlayReversalFailed[] = u"Connect Zel Overlay Filter To Zel Reversal Filter Failed！";
inline constexpr char16_t kInsertGrabberFailed[] = u"Insert Grabber Filter Failed！";
inline constexpr char16_t kSetMediaTypeFailed[] = u"Could not set media type";
inline constexpr char16_t kNoZelFilter[] = u"Can't Find IZelFilter！";
inline constexpr char16_t kNoZelFilterFrame[] = u"Cant Find IZelFilter！";
inline constexpr char16_t kNoZelReversal[] = u"Can't Find IZelReversal！";
inline constexpr char16_t kRunPreviewFailed[] = u"Can't Run Preview！";
inline constexpr char16_t kStopGraphFailed[] = u"Can't Stop Graph！";
inline constexpr char16_t kNoVideoWindow[] = u"Can't Find IID_IVideoWindow！";
inline constexpr char16_t kCreateMappingFailed[] = u"CreateFileMapping() failed！";
inline constexpr char16_t kMapViewFailed[] = u"MapViewOfFile() failed！";
inline constexpr char16_t kPreassignFailed[] = u"Preassign File Space Failed！";
inline constexpr char16_t kSetOutputFileFailed[] = u"Cannot Set Output File";
inline constexpr char16_t kSetMasterStreamFailed[] = u"SetMasterStream failed!";
inline constexpr char16_t kRenderVideoCaptureFailed[] = u"Cannot render video capture stream";
inline constexpr char16_t kRenderAudioCaptureFailed[] = u"Cannot render audio capture stream";
inline constexpr char16_t kNoMediaControl[] = u"Cannot get IMediaControl";
inline constexpr char16_t kStartGraphFailed[] = u"Cannot start graph";
inline constexpr char16_t kRunCaptureFailed[] = u"Can't Run Capture！";
// Why a camera of this machine cannot be used, and what the user can do;
// "%1" is the camera's name. These stand for the generic failure of the step
// they explain.
inline constexpr char16_t kCameraBusy[] =
    u"The camera \"%1\" is in use by another program. Close the program that is using it, then choose the "
    u"camera again in the Device menu.";
inline constexpr char16_t kCameraNotAllowed[] =
    u"You are not allowed to use the camera \"%1\". Add yourself to the \"video\" group (for example: sudo "
    u"usermod -aG video $USER), then log out and log in again.";
}  // namespace msg
