// A library with a resource of its own, to show that a program's lookups are
// confined to the program's module.
#include "platform/base/resources.h"

extern "C" ZEL_EXPORT zel::ModuleHandle ZelResourceProbeModule() {
  return zel::ModuleOf(reinterpret_cast<const void*>(&ZelResourceProbeModule));
}
