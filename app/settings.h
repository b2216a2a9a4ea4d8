// The application's settings: the process-wide record `CameraSettings`, the
// 92-byte character-format record of the overlay text, and the settings file
// "Config.xml" beside the program that both are read from and written to.
//
// Everything here belongs to the user-interface thread.
#pragma once

#include <bit>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "utility/samplegrabbercb.h"

class CPimParser;

namespace zel {

// The rich-text character format in its wide-character form, byte for byte as
// it is stored in Config.xml (Base64 under "CharFormat"): little-endian, 92
// bytes, no padding.
struct TextFormat {
  DWORD size;                 // 92 when a format is stored
  DWORD mask;                 // which fields are valid
  DWORD effects;              // kTextBold | kTextItalic | kTextUnderline | kTextStrikeOut | ...
  LONG height;                // character height in twips (1/20 point)
  LONG offset;                // baseline offset
  COLORREF color;             // 0x00BBGGRR
  BYTE charSet;
  BYTE pitchAndFamily;
  char16_t faceName[32];      // NUL-terminated; empty means no format is stored
  WORD filler;                // kept as it came
};
static_assert(std::endian::native == std::endian::little, "the record is stored as it lies in memory");
static_assert(sizeof(TextFormat) == 92);
static_assert(offsetof(TextFormat, mask) == 4 && offsetof(TextFormat, effects) == 8 &&
              offsetof(TextFormat, height) == 12 && offsetof(TextFormat, offset) == 16 &&
              offsetof(TextFormat, color) == 20 && offsetof(TextFormat, charSet) == 24 &&
              offsetof(TextFormat, pitchAndFamily) == 25 && offsetof(TextFormat, faceName) == 26 &&
              offsetof(TextFormat, filler) == 90);

inline constexpr DWORD kTextBold = 1;
inline constexpr DWORD kTextItalic = 2;
inline constexpr DWORD kTextUnderline = 4;
inline constexpr DWORD kTextStrikeOut = 8;

// Everything zero before the settings are loaded; PhotoParam owns no buffer
// until the main window gives it one.
struct CameraSettingsRecord {
  int DisplaySize = 0;   // index into SizeTable
  int PhotoSize = 0;     // index into SizeTable
  int ReversalV = 0;
  int ReversalH = 0;
  int MosaicWidth = 0;
  int Frequency = 0;     // 0 = 50 Hz, 1 = 60 Hz
  int ZoomOut = 0;
  int EffectNumber = 0;
  std::u16string FoldPath;     // album folder, ends in the separator once loaded
  std::u16string PhotoFrame;   // empty: no picture frame
  std::u16string TextContent;  // empty: no overlay text
  ::zel::TextFormat TextFormat{};
  PIC_PARAM PhotoParam{};
};

// The application's one settings record.
extern CameraSettingsRecord CameraSettings;

inline constexpr char16_t kSettingsFileName[] = u"Config.xml";
// The built-in default document: resource 312 of type "Xml" of the program.
inline constexpr int kDefaultSettingsResource = 312;
inline constexpr char16_t kDefaultSettingsResourceType[] = u"Xml";
inline constexpr char16_t kCreateFoldFailedText[] = u"Create Fold Failed，Exit Application！";
inline constexpr char16_t kApplicationCaption[] = u"ZelCamera";

// Loads programFolder + "Config.xml" into `document` (writing the built-in
// default over a missing or broken file first, the broken one kept as
// "Config.xml.damaged-<time>") and fills `settings` from it.
// `programFolder` ends in the separator. False without a message when even
// the rewritten file cannot be loaded; false after the message box
// "Create Fold Failed，Exit Application！" when the stored album folder is gone
// and no pictures folder can be had. The document keeps the stored FoldPath.
bool LoadSettings(std::u16string_view programFolder, CPimParser& document, CameraSettingsRecord& settings);

// Writes `document` to programFolder + "Config.xml"; a failure is not reported.
void SaveSettings(std::u16string_view programFolder, CPimParser& document);

// "CharFormat" text of a format: its 92 bytes in Base64, 100 characters a
// line (126 characters in all).
std::u16string EncodeTextFormat(const TextFormat& format);

// A "CharFormat" text back into a format: at most 92 decoded bytes are taken,
// the rest stays zero; empty text gives an all-zero format.
TextFormat DecodeTextFormat(std::u16string_view text);

}  // namespace zel
