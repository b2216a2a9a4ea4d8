// Draws every picture of the package into the build:
//   artgen <effects folder> <data folder>
// writes the sixteen photo frames "<name>.bmp" into the effects folder, and
// "stickers.bin", "overlays.bin" and the four face masks "<name>.bmp" into
// the data folder, with the program's icon (see WriteIcon). The output
// depends only on this program and its font.
#include <QGuiApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "assets/artgen/art.h"
#include "assets/artgen/encode.h"
#include "kernel/framepictures/internal/catalog.h"

namespace {

namespace fp = zel::framepictures;

bool Write(const std::string& path, const art::Bytes& bytes) {
  if (art::WriteFile(path.c_str(), bytes)) return true;
  std::fprintf(stderr, "artgen: cannot write %s\n", path.c_str());
  return false;
}

bool WriteFrames(const std::string& folder) {
  for (int i = 0; i < art::kFrameDesignCount; ++i)
    if (!Write(folder + "/" + art::kFrameNames[i] + ".bmp", art::FrameBmp(art::DrawFrame(i, 640, 480, true))))
      return false;
  return true;
}

bool WriteStickers(const std::string& folder) {
  art::Bytes block;
  block.reserve(fp::kStickerBlockBytes);
  for (int set = 0; set < fp::kStickerSetCount; ++set)
    for (int k = 0; k < fp::kStickerSets[set].pictures; ++k) art::AppendSticker(block, art::DrawSticker(set, k));
  block.insert(block.end(), fp::kStickerTail, fp::kKeyChroma);
  if (block.size() != fp::kStickerBlockBytes) {
    std::fprintf(stderr, "artgen: sticker block of %zu bytes, expected %zu\n", block.size(), fp::kStickerBlockBytes);
    return false;
  }
  return Write(folder + "/stickers.bin", block);
}

// The built-in photo frames of the camera match the application's first fifteen.
bool WriteOverlays(const std::string& folder) {
  art::Bytes block;
  block.reserve(fp::kOverlayBlockBytes);
  for (int k = 0; k < fp::kOverlayCount; ++k) {
    art::AppendOverlay(block, art::DrawFrame(k, 320, 240, false));
    art::AppendOverlay(block, art::DrawFrame(k, 640, 480, false));
  }
  if (block.size() != fp::kOverlayBlockBytes) {
    std::fprintf(stderr, "artgen: overlay block of %zu bytes, expected %zu\n", block.size(), fp::kOverlayBlockBytes);
    return false;
  }
  return Write(folder + "/overlays.bin", block);
}

bool WriteMasks(const std::string& folder) {
  for (int i = 0; i < art::kFaceMaskCount; ++i)
    if (!Write(folder + "/" + art::kFaceMasks[i].name + ".bmp", art::MaskBmp(art::DrawFaceMask(i)))) return false;
  return true;
}

// The program's icon: "zelcamera.ico" with every size (the program embeds
// it), each size as "zelcamera-<size>.png", and "zelcamera.svg".
bool WriteIcon(const std::string& folder) {
  std::vector<QImage> pictures;
  for (const int size : art::kIconSizes) {
    pictures.push_back(art::DrawCameraIcon(size));
    if (!Write(folder + "/zelcamera-" + std::to_string(size) + ".png", art::Png(pictures.back()))) return false;
  }
  const std::string svg = art::CameraIconSvg();
  return Write(folder + "/zelcamera.ico", art::IconFile(pictures)) &&
         Write(folder + "/zelcamera.svg", art::Bytes(svg.begin(), svg.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: artgen <effects folder> <data folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);  // text needs the font database
  const std::string effects = argv[1], data = argv[2];
  const bool ok = WriteFrames(effects) && WriteStickers(data) && WriteOverlays(data) && WriteMasks(data) &&
                  WriteIcon(data);
  return ok ? 0 : 1;
}
