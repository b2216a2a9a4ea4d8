// DriverRemoval: removes every camera node, present or not, and the camera's
// driver package from the store, then has the device tree enumerated again.
//
// Windowless; shows only the removal pass's device-set message; exit code 0
// always.
#include "drivertools/devicescan/devicescan.h"

int main() {
  using namespace zel;
  using namespace zel::drivertools;
  const std::filesystem::path source = WorkingFolderInf();
  // Offering the package with "replace only" finds its store name without
  // adding it when the store does not hold it.
  StoredInf stored;
  if (source.empty() || !SetupCopyOEMInf(source, SP_COPY_REPLACEONLY, &stored)) stored = {};
  RemovalPass(stored.publishedName, false);
  return 0;
}
