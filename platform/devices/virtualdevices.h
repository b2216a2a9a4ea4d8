// The virtual devices of this machine: which cameras and microphones without
// hardware exist, read from the platform root so that a test can build any
// machine it needs.
//
// <PlatformRoot>/devices/virtual/ holds one file per device, "<id>.ini", read
// in file-name order. Without that folder the machine has the defaults: one
// camera of product A ("camera0") and one microphone ("microphone0"); an
// empty folder means no virtual device at all.
//
// A device file holds key=value lines; '#' starts a comment line, blank lines
// and spaces around keys and values do not count, unknown keys are ignored:
//   kind         camera | microphone (required)
//   name         the FriendlyName, UTF-8
//   product      four hex digits (cameras; default CAMERA_PRODUCT_ID_A)
//   vendor       four hex digits written into the DevicePath as they stand
//                (default CAMERA_VENDOR_ID), so a test can offer a device the
//                application must refuse
//   preview      0/1: the device has a preview pin (default 0: capture only)
//   interleaved  0/1 (default 0)
//   procamp      0/1: the video processing amplifier (default 1)
//   sizes        WxH[,WxH...]: the first is the default
//                (default 640x480,1280x720,320x240); width even, 16..4096
//   fps          1..1000 (default 30)
//   picture      the sticker set (3..21) or photo frame (22..36, not 10) the
//                camera's driver draws from the start, as one that keeps its
//                last choice does; 0 none (default)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zel::media {

enum class VirtualDeviceKind { Camera, Microphone };

struct FrameSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

struct VirtualDeviceFlags {
  bool preview = false;
  bool interleaved = false;
  bool procamp = true;
  friend bool operator==(const VirtualDeviceFlags&, const VirtualDeviceFlags&) = default;
};

struct VirtualDevice {
  std::string id;  // the file's stem; "camera0" / "microphone0" for the defaults
  VirtualDeviceKind kind = VirtualDeviceKind::Camera;
  std::u16string friendlyName;
  std::u16string devicePath;
  std::string product;  // four lower-case hex digits; empty for a microphone
  VirtualDeviceFlags flags;
  std::vector<FrameSize> sizes;  // cameras only; the first is the default
  int fps = 30;
  unsigned picture = 0;  // cameras only: the driver's picture command at start
};

// One device file read: the device, or why it was refused.
struct VirtualDeviceResult {
  std::optional<VirtualDevice> device;
  std::string error;  // "<id>: line 3: product 'xyz' is not four hexadecimal digits"
  bool ok() const { return device.has_value(); }
};

// Every device file of the folder read: the good devices in file-name order,
// and one message for each file that was skipped.
struct VirtualDeviceList {
  std::vector<VirtualDevice> devices;
  std::vector<std::string> errors;
};

inline constexpr std::u16string_view kDefaultCameraName = u"Zel USB2.0 Camera";
inline constexpr std::u16string_view kDefaultMicrophoneName = u"Zel USB2.0 Microphone";
// KSCATEGORY_CAPTURE, the interface class in a camera's DevicePath.
inline constexpr std::u16string_view kCaptureInterfaceClass = u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
// The audio input device category, the class in a microphone's DevicePath.
inline constexpr std::u16string_view kAudioInterfaceClass = u"{33d9a762-90c8-11d0-bd43-00a0c911ce86}";

// <PlatformRoot>/devices/virtual (not created).
ZEL_PLATFORM_API std::filesystem::path VirtualDeviceFolder();

// Parses one device file's text; `id` names the device (its file's stem).
// Never throws; any text gives a device or an error.
ZEL_PLATFORM_API VirtualDeviceResult ParseVirtualDevice(std::string_view text, std::string_view id);

// The devices and the errors of the files that were skipped.
ZEL_PLATFORM_API VirtualDeviceList ReadVirtualDevices();
// The devices alone.
ZEL_PLATFORM_API std::vector<VirtualDevice> ListVirtualDevices();

// True while the device's file exists, or while the defaults are in effect
// and `id` is one of them. A streaming capture filter polls this to notice a
// device that was unplugged.
ZEL_PLATFORM_API bool IsVirtualDevicePresent(std::string_view id);

// The DevicePaths of a camera and of a microphone.
ZEL_PLATFORM_API std::u16string CameraDevicePath(std::string_view vendor, std::string_view product,
                                                 std::string_view id);
ZEL_PLATFORM_API std::u16string MicrophoneDevicePath(std::string_view id);

}  // namespace zel::media
