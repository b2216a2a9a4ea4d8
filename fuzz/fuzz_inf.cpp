// INF files, which come with whatever package a user installs. Every section
// is also planned as an install section: the check reads the file system but
// never writes, and whatever it plans must stay inside its folders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <unistd.h>

#include "platform/base/paths.h"
#include "platform/setupapi/inf.h"
#include "platform/setupapi/install.h"

namespace {
namespace fs = std::filesystem;

struct Folders {
  fs::path base;
  fs::path root;
  fs::path source;
  Folders() {
    std::string name = "zel-fuzz-inf-";
    name += std::to_string(getpid());
    base = fs::temp_directory_path() / name;
    root = base / "root";
    source = base / "source";
    fs::create_directories(source);
    setenv("ZEL_ROOT", root.c_str(), 1);
    for (const char* name : {"a.dll", "b.inf", "Mpeg4Acm.dll"}) std::ofstream(source / name) << name;
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

bool Inside(const fs::path& p, const fs::path& folder) {
  const auto rel = p.lexically_normal().lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  static const Folders folders;
  zel::InfError error;
  const auto inf = zel::InfFile::Parse(std::span(data, size), error);
  if (!inf) {
    if (error.text.empty()) __builtin_trap();
    return 0;
  }
  const fs::path drive = folders.root / "drive" / "C";
  for (const auto& section : inf->Sections()) {
    const auto plan = zel::PlanInstallSection(*inf, section.name, folders.source, error);
    if (!plan) continue;
    for (const auto& copy : plan->copies) {
      if (!Inside(copy.destination, drive) || !Inside(copy.source, folders.source)) __builtin_trap();
    }
  }
  return 0;
}
