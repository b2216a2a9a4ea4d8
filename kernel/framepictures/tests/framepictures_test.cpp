// The library as the streaming driver sees it: loaded by path, four exports,
// counters at zero after loading, pictures carried inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "kernel/framepictures/internal/compositor.h"
#include "platform/base/types.h"

namespace {

namespace fp = zel::framepictures;

// Loads the module anew for each test and looks its exports up by their unmangled C names. The
// function pointers are valid only until TearDown closes the handle.
class Module : public testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the module's symbols from serving other libraries.
    m_handle = dlopen(ZEL_FRAMEPICTURES_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
    m_draw = reinterpret_cast<void (*)(ULONG, unsigned char*, LONG)>(dlsym(m_handle, "FramePictures"));
    m_init = reinterpret_cast<NTSTATUS (*)(const char16_t*)>(dlsym(m_handle, "DllInitialize"));
    m_unload = reinterpret_cast<NTSTATUS (*)()>(dlsym(m_handle, "DllUnload"));
    m_entry = reinterpret_cast<NTSTATUS (*)(void*, void*)>(dlsym(m_handle, "DriverEntry"));
    // A fatal failure in SetUp skips the test body, so no test calls through a null pointer.
    ASSERT_TRUE(m_draw && m_init && m_unload && m_entry);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so the handle may be null here.
    if (m_handle) dlclose(m_handle);
  }
  void* m_handle = nullptr;
  void (*m_draw)(ULONG, unsigned char*, LONG) = nullptr;
  NTSTATUS (*m_init)(const char16_t*) = nullptr;
  NTSTATUS (*m_unload)() = nullptr;
  NTSTATUS (*m_entry)(void*, void*) = nullptr;
};

std::vector<std::uint8_t> Scene(std::size_t bytes) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> f(bytes);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  return f;
}

TEST_F(Module, DrawsFromCountersAtZeroAndIgnoresWhatItDoesNotKnow) {
  EXPECT_EQ(m_init(nullptr), STATUS_SUCCESS);
  auto frame = Scene(640 * 480 * 2), expected = frame;
  // An unknown command, an unknown width and a null frame must all leave the counters alone as
  // well. Had the width 800 call spent its six placements, the real call below would show picture
  // 1 in its last three places and differ from the fresh state.
  m_draw(800, frame.data(), 640);
  m_draw(7, frame.data(), 800);
  m_draw(7, nullptr, 640);
  EXPECT_EQ(frame, expected);
  m_draw(7, frame.data(), 640);
  fp::AnimationState fresh;
  fp::Compose(fresh, 7, expected.data(), 640);
  EXPECT_EQ(frame, expected);
  // The overlay goes over the stickers already drawn, in both frames alike.
  m_draw(30, frame.data(), 640);
  fp::Compose(fresh, 30, expected.data(), 640);
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(m_unload(), STATUS_SUCCESS);
}

TEST_F(Module, DriverEntryDoesNothingAndSucceeds) {
  int driverObject = 0;
  EXPECT_EQ(m_entry(&driverObject, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(m_entry(nullptr, nullptr), STATUS_SUCCESS);
  // Nothing drawn differs from a fresh state afterwards.
  auto frame = Scene(320 * 240 * 2), expected = frame;
  // Command 5 makes a single placement, so a match means the module showed picture 0, as a fresh
  // state does.
  m_draw(5, frame.data(), 320);
  fp::AnimationState fresh;
  fp::Compose(fresh, 5, expected.data(), 320);
  EXPECT_EQ(frame, expected);
}

TEST(PictureData, TheLibraryCarriesTheGeneratedFiles) {
  const std::filesystem::path art = ZEL_ART_DIR;
  // A file that cannot be opened reads as empty, which the size checks below then report.
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto stickers = read(art / "stickers.bin");
  const auto overlays = read(art / "overlays.bin");
  // The sizes must be asserted before the memcmp calls, which read as many bytes from the blocks
  // as the files hold.
  ASSERT_EQ(stickers.size(), fp::kStickerBlockBytes);
  ASSERT_EQ(overlays.size(), fp::kOverlayBlockBytes);
  EXPECT_EQ(0, std::memcmp(fp::StickerBlock(), stickers.data(), stickers.size()));
  EXPECT_EQ(0, std::memcmp(fp::OverlayBlock(), overlays.data(), overlays.size()));
  // An aligned block start and padded picture sizes keep every picture on 16 bytes: a 68 x 199
  // picture takes 27064 bytes and is padded to 27072.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fp::StickerBlock()) % 16, 0u);
  for (const auto& set : fp::kStickerAnimations)
    for (int k = 0; k < set.count; ++k) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(set.pictures[k]) % 16, 0u);
}

}  // namespace
