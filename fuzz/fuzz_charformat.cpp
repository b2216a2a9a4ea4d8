// A stored character format (the 92 bytes Config.xml carries) shown in the
// rich-text box and taken back from a font: any bytes must give a font, and
// the round trip must keep every field the font has no place for.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/charformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_charformat";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = (setenv("QT_QPA_PLATFORM", "offscreen", 0), new QGuiApplication(argc, argv));
  (void)app;
  if (size > sizeof(zel::TextFormat)) return 0;
  zel::TextFormat format{};
  std::memcpy(&format, data, size);
  const QFont font = zel::FormatToFont(format);
  const zel::TextFormat back = zel::FontToFormat(font, format);
  if (back.color != format.color || back.offset != format.offset || back.filler != format.filler ||
      back.pitchAndFamily != format.pitchAndFamily || back.size != sizeof(zel::TextFormat))
    std::abort();
  return 0;
}
