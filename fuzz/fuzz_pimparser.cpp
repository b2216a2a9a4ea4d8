// Any bytes as an XML file: loaded by the engine, then edited by a sequence
// the trailing bytes choose, with the records checked against a fresh parse
// after every edit. Inputs are capped so the fuzzer explores rather than
// spends its time on long documents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/cpu.h"
#include "platform/base/wtext.h"
#include "utility/xml/tests/xmlcheck.h"
#include "utility/xml/xmlengine.h"

namespace {

// The "file" lives in memory: a disk file truncated per input costs more
// than the whole engine run.
int ScratchFd() {
  static const int fd = memfd_create("fuzz_pimparser", 0);
  return fd;
}

const std::string& ScratchPath() {
  static const std::string path = "/proc/self/fd/" + std::to_string(ScratchFd());
  return path;
}

// Saving renames a complete new file over the old one, which a memory file
// cannot take, so what is saved goes to a real file of its own.
struct SaveFolder {
  SaveFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "fuzz_pimparser-XXXXXX").string();
    if (mkdtemp(name.data())) path = name;
  }
  ~SaveFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::u16string& SavePath() {
  static const SaveFolder folder;
  static const std::u16string path =
      folder.path.empty() ? std::u16string() : zel::Utf8ToUtf16((folder.path / "saved.xml").string());
  return path;
}

bool WriteScratch(const std::uint8_t* data, std::size_t size) {
  const int fd = ScratchFd();
  if (fd < 0 || ftruncate(fd, 0) != 0) return false;
  return pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

[[noreturn]] void Fail(const std::string& what, const zel::xml::XmlEngine& x) {
  std::fprintf(stderr, "records disagree: %s\ntext: %s\n", what.c_str(), zel::Utf16ToUtf8(x.GetDoc()).c_str());
  std::abort();
}

// The file's bytes through every tier of the UTF-8 conversion: each must
// give the plain path's units and flag.
void CheckUtf8Tiers(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool plainMalformed = false;
  std::u16string plain;
  {
    const zel::cpu::ScopedMask none(0);
    plain = zel::Utf8ToUtf16(bytes, &plainMalformed);
  }
  for (const auto& tier : zel::cpu::kTiers) {
    if ((tier.mask & zel::cpu::Detected()) != tier.mask) continue;
    const zel::cpu::ScopedMask mask(tier.mask);
    bool malformed = !plainMalformed;
    if (zel::Utf8ToUtf16(bytes, &malformed) != plain || malformed != plainMalformed) {
      std::fprintf(stderr, "UTF-8 conversion of tier %s differs from the plain path\n", tier.name);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 2048) return 0;
  // A few edits per input: each one is checked by a full fresh parse.
  const std::size_t editBytes = std::min<std::size_t>(size - 1, data[0] % 40u);
  const std::uint8_t* file = data + 1;
  const std::size_t fileSize = size - 1 - editBytes;
  CheckUtf8Tiers(file, fileSize);
  if (!WriteScratch(file, fileSize)) return 0;

  zel::xml::XmlEngine x;
  const std::u16string path = zel::Utf8ToUtf16(ScratchPath());
  x.Load(path.c_str());
  x.GetError();
  for (const auto& tier : zel::cpu::kTiers) {
    if ((tier.mask & zel::cpu::Detected()) != tier.mask) continue;
    if (const std::string error = zel::xml::check::CompareTierWithPlainPath(x.GetDoc(), tier.mask); !error.empty())
      Fail(std::string("tier ") + tier.name + ": " + error, x);
  }
  zel::xml::check::ByteSource in(data + 1 + fileSize, editBytes);
  // Edits are checked as a sequence: before faulty markup goes in, and at
  // the end (the unit tests check after every single edit).
  while (!in.empty()) {
    const std::string error = zel::xml::check::RandomStep(x, in, false);
    if (!error.empty()) Fail(error, x);
  }
  if (const std::string error = zel::xml::check::CheckRecords(x); !error.empty()) Fail(error, x);
  if ((data[0] & 3) == 1) {
    // What was edited is written and read again without harm.
    x.Save(SavePath().c_str());
    x.GetError();
    x.Load(SavePath().c_str());
  }
  x.GetError();
  return 0;
}
