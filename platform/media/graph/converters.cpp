/*
 * Holds the converters in one mutex-guarded table, built on first use so that registration works
 * even during static initialisation; a reader gets a copy and can walk it without the lock while
 * other threads register.
 */
#include "platform/media/graph/converters.h"

#include <mutex>

namespace zel::media {
namespace {

struct ConverterTable {
  std::mutex lock;
  std::vector<Converter> entries;
};

ConverterTable& Table() {
  static ConverterTable table;
  return table;
}

}  // namespace

void RegisterConverter(REFCLSID clsid, const char16_t* name) {
  ConverterTable& t = Table();
  std::lock_guard guard(t.lock);
  for (Converter& c : t.entries) {
    if (c.clsid == clsid) {
      c.name = name ? name : u"";
      return;
    }
  }
  t.entries.push_back({clsid, name ? name : u""});
}

std::vector<Converter> RegisteredConverters() {
  ConverterTable& t = Table();
  std::lock_guard guard(t.lock);
  return t.entries;
}

}  // namespace zel::media
