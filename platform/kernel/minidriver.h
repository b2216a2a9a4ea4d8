// The camera's streaming minidriver, as far as the package sees it: it loads
// the three kernel libraries of the package's driver folder and calls them
// for every frame the camera sends: StreamDecoder turns the camera's
// Motion-JPEG frame into YUY2, then FramePictures lays the chosen sticker set
// or photo frame over it and FaceTracker draws the chosen face effect.
//
// The libraries keep one library-wide state each and leave serialising their
// calls to the caller, so a process holds one loaded set, shared by whoever
// opens it, and every call into them runs under one lock. A library that
// cannot be loaded leaves the camera running without its work; a missing
// StreamDecoder is replaced by libjpeg-turbo, so a user still sees a picture.
// Either is said once on standard error.
//
// Where the libraries are: $ZEL_DRIVER_DIR when set; else the "Driver" folder
// beside the running program's folder when it holds StreamDecoder.so; else
// the build tree's package/Driver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/types.h"

namespace zel::kernel {

// The commands the libraries get for one frame. 0 means none.
struct FrameCommands {
  // FramePictures: 3..21 (but 10) a sticker set, 22..36 a photo frame. Drawn
  // on 640 x 480 and 320 x 240 frames only.
  std::uint32_t picture = 0;
  // FaceTracker, one command a frame: 32 aim, 33 lock, 34..39 an effect
  // (34 ellipse, 35 mosaic, 36..39 the masks). Run on frames of an even
  // width and at most 3840 x 2160 pixels.
  std::uint32_t face = 0;
  friend bool operator==(const FrameCommands&, const FrameCommands&) = default;
};

// The user's choices, turned into each frame's commands. The face tracker
// has no notion of a mode: it shows the aim square only on a frame that gets
// 32, pauses tracking after it, and after 33 samples the face colour anew on
// the next effect frame. So:
//   - the chosen picture and the chosen effect go with every frame;
//   - Aim() makes every frame from the next one on an aim frame (32), so the
//     square stays in view while the user moves into it;
//   - Lock() ends aiming: the next frame carries 33 (and no effect), the frames
//     after it carry the effect again, the first of them sampling the face in
//     the square. Lock() while not aiming does nothing, as in the library.
// Thread-safe: a property page sets, the streaming thread takes.
class ZEL_PLATFORM_API FrameCommandPlan {
 public:
  // 3..36 but 10; anything else chooses no picture.
  void SetPicture(std::uint32_t command);
  // 34..39; anything else chooses no effect.
  void SetFaceEffect(std::uint32_t command);
  void Aim();
  void Lock();

  std::uint32_t picture() const;
  std::uint32_t faceEffect() const;
  bool aiming() const;

  // The commands of the next frame; takes a pending lock.
  FrameCommands NextFrame();

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_picture = 0;
  std::uint32_t m_effect = 0;
  bool m_aiming = false;
  bool m_lockPending = false;
};

class ZEL_PLATFORM_API Minidriver {
 public:
  // The libraries' file names in the driver folder.
  static constexpr const char* kStreamDecoderFile = "StreamDecoder.so";
  static constexpr const char* kFramePicturesFile = "FramePictures.so";
  static constexpr const char* kFaceTrackerFile = "FaceTracker.so";

  // The process's minidriver, loaded on the first Open and unloaded (DllUnload,
  // then the library closed) when the last holder lets it go. Never null.
  static std::shared_ptr<Minidriver> Open();
  // The folder Open loads from now (see above).
  static std::filesystem::path DriverFolder();

  Minidriver(const Minidriver&) = delete;
  Minidriver& operator=(const Minidriver&) = delete;

  // Decodes one Motion-JPEG frame into `yuy2` (width * 2 * height bytes, lines
  // top to bottom without padding) and applies `commands`. A frame without
  // Huffman tables (as many cameras send them) is decoded with the standard
  // ones (see huffmantables.h). False for a frame
  // that does not end with the end-of-image marker (zero padding after it is
  // allowed), that does not decode to exactly that size (corrupt, another
  // size, not 4:2:2), or for bad arguments: the frame is counted as dropped
  // and must not be delivered; `yuy2` may then hold part of a picture.
  // The decode converts no colours: `yuy2` holds the frame's samples in
  // JPEG's full range (0-255), not the studio range of a camera's YUYV.
  bool ProcessFrame(std::span<const std::uint8_t> mjpeg, std::uint8_t* yuy2, int width, int height,
                    const FrameCommands& commands);

  // Frames ProcessFrame refused since this load.
  std::uint64_t DroppedFrames() const;

  const std::filesystem::path& folder() const { return m_folder; }
  // Whether each library is loaded and initialised.
  bool hasStreamDecoder() const;
  bool hasFramePictures() const;
  bool hasFaceTracker() const;

  ~Minidriver();

 private:
  struct Modules;
  explicit Minidriver(std::filesystem::path folder);
  bool Decode(std::span<const std::uint8_t> mjpeg, std::uint8_t* yuy2, int width, int height);

  std::filesystem::path m_folder;
  std::unique_ptr<Modules> m_modules;
  mutable std::mutex m_callMutex;  // every call into the libraries
  std::uint64_t m_dropped = 0;
  std::vector<std::uint8_t> m_withTables;  // a frame given the standard tables
};

}  // namespace zel::kernel
