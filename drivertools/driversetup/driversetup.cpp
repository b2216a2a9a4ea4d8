// DriverSetup: puts the camera's driver package ("usbcamcl.inf" in the
// working folder) into the driver store, removes every camera node, and
// installs the driver on the camera that is plugged in, or on a new
// root-enumerated camera node when none is.
//
// Windowless; shows only the two device-set messages; exit code 0 always.
#include <system_error>

#include "drivertools/devicescan/devicescan.h"

int main() {
  using namespace zel;
  using namespace zel::drivertools;
  const auto& ids = CameraHardwareIds();
  const std::filesystem::path source = WorkingFolderInf();

  // A failed copy leaves no destination, which ends the run after the
  // removal pass.
  StoredInf stored;
  if (source.empty() || !SetupCopyOEMInf(source, SP_COPY_NEWER_OR_SAME, &stored)) stored = {};

  // The package stays in the store: it is the one about to be installed.
  RemovalPass(stored.publishedName, true);

  std::error_code ec;
  if (stored.path.empty() || !std::filesystem::is_regular_file(stored.path, ec)) return 0;

  bool reboot = false;
  switch (PresentScan()) {
    case ScanResult::Found:
      if (!UpdateDriverForPlugAndPlayDevices(ids[kProductALower], stored.path, INSTALLFLAG_FORCE, &reboot))
        UpdateDriverForPlugAndPlayDevices(ids[kProductBLower], stored.path, INSTALLFLAG_FORCE, &reboot);
      break;
    case ScanResult::None:
      CreateRootDevice(ids[kProductAUpper], stored.path);
      break;
    case ScanResult::Failed:
      break;
  }
  return 0;
}
