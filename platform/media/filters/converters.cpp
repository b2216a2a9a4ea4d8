/*
 * Keeps one process-wide list of converter classes, guarded by its own mutex.
 */
#include "platform/media/filters/converters.h"

#include <algorithm>
#include <mutex>

namespace zel::media {
namespace {

struct ConverterList {
  std::mutex lock;
  std::vector<Converter> converters;
};

ConverterList& List() {
  // Never deleted, so it outlives static destructors.
  static ConverterList* list = new ConverterList;
  return *list;
}

}  // namespace

void AddConverter(REFCLSID clsid, std::u16string name) {
  ConverterList& l = List();
  std::lock_guard guard(l.lock);
  const bool known = std::any_of(l.converters.begin(), l.converters.end(),
                                 [&](const Converter& c) { return c.clsid == clsid; });
  // A repeated clsid keeps its first name too.
  if (!known) l.converters.push_back({clsid, std::move(name)});
}

std::vector<Converter> Converters() {
  ConverterList& l = List();
  std::lock_guard guard(l.lock);
  // Copied under the lock, so callers walk their own snapshot.
  return l.converters;
}

}  // namespace zel::media
