// The device tree, the driver store and the configuration manager.
//
// The machine's device nodes live in one file of the platform root
// (<root>/devices/tree, see internal/treefile.h), read and replaced whole
// under a lock on <root>/devices/.lock for every operation, so two programs
// working at once each see the other's changes complete or not at all, and a
// crash leaves the old or the new file. Driver packages copied into the store
// are kept in <root>/devices/driverstore/ as oemN.inf.
//
// Bus devices: the virtual devices of the platform root and the USB video
// devices of this machine (from sysfs) are nodes of the tree whenever the tree
// is read. A bus device's node is present while its device exists. Removing a
// bus device's node hides it until the root is re-enumerated; a node of this
// machine's own hardware is read-only (ERROR_ACCESS_DENIED). Root-enumerated
// nodes ("ROOT\<CLASS>\NNNN") are created by programs and stay until removed.
//
// A damaged tree file is never overwritten: every operation fails with
// ERROR_BADDB and a line on standard error names the file and the fault, so
// nothing in it is lost.
//
// Every operation sets the thread's last error: 0 on success.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace zel {

// Device-set flags.
inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
// Registry properties of a device.
inline constexpr DWORD SPDRP_HARDWAREID = 0x1;
inline constexpr DWORD SPDRP_CONFIGFLAGS = 0xA;
inline constexpr DWORD CONFIGFLAG_NEEDS_FORCED_CONFIG = 0x800;
// Class-installer functions.
inline constexpr DWORD DIF_REMOVE = 0x5;
inline constexpr DWORD DIF_REGISTERDEVICE = 0x19;
inline constexpr DWORD DICD_GENERATE_ID = 0x1;
inline constexpr std::size_t MAX_CLASS_NAME_LEN = 32;
// Driver store.
inline constexpr DWORD SP_COPY_REPLACEONLY = 0x2;
inline constexpr DWORD SP_COPY_NEWER_OR_SAME = 0x4;
inline constexpr DWORD SUOI_FORCEDELETE = 0x1;
inline constexpr DWORD INSTALLFLAG_FORCE = 0x1;
// Registry value types of the properties.
inline constexpr DWORD REG_PROPERTY_DWORD = 4;
inline constexpr DWORD REG_PROPERTY_MULTI_SZ = 7;

// Setup errors (last error values).
inline constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000101;
inline constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000203;
inline constexpr DWORD ERROR_DEVINST_ALREADY_EXISTS = 0xE0000207;
inline constexpr DWORD ERROR_INVALID_CLASS = 0xE0000209;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
inline constexpr DWORD ERROR_NO_COMPAT_DRIVERS = 0xE0000228;

// Configuration-manager results.
using CONFIGRET = DWORD;
using DEVINST = DWORD;
inline constexpr CONFIGRET CR_SUCCESS = 0;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x3;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x5;
inline constexpr CONFIGRET CR_NO_SUCH_DEVINST = 0xD;
inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;
inline constexpr ULONG DN_DRIVER_LOADED = 0x2;
inline constexpr ULONG DN_STARTED = 0x8;

// KSCATEGORY_CAPTURE, the interface class of cameras.
inline constexpr GUID KSCATEGORY_CAPTURE = MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
inline constexpr GUID GUID_DEVCLASS_IMAGE = MakeGuid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
inline constexpr GUID GUID_DEVCLASS_MEDIA = MakeGuid("{4D36E96C-E325-11CE-BFC1-08002BE10318}");

// One element of a device set.
struct DeviceInfoData {
  GUID classGuid{};
  DEVINST devInst = 0;
  DWORD index = 0;  // position in its set
};

// A device set: a snapshot of the tree's nodes taken when opened, plus the
// elements created in it. Operations on an element act on the tree as it is
// then; an element whose node has gone answers ERROR_NO_SUCH_DEVINST.
class ZEL_PLATFORM_API DeviceInfoSet {
 public:
  // The nodes of `classGuid` (ignored with DIGCF_ALLCLASSES), present ones
  // only with DIGCF_PRESENT. Empty (last error set) when the tree cannot be
  // read or neither a class nor DIGCF_ALLCLASSES is given.
  static std::optional<DeviceInfoSet> GetClassDevs(const GUID* classGuid, DWORD flags);
  // An empty set for elements of one class.
  static DeviceInfoSet CreateDeviceInfoList(const GUID& classGuid);

  DeviceInfoSet(DeviceInfoSet&&) noexcept;
  DeviceInfoSet& operator=(DeviceInfoSet&&) noexcept;
  ~DeviceInfoSet();

  // False with ERROR_NO_MORE_ITEMS past the last element.
  bool EnumDeviceInfo(DWORD index, DeviceInfoData& data) const;

  // Copies a property into `buffer`. `requiredSize` gets the property's
  // size in bytes; too small a buffer: ERROR_INSUFFICIENT_BUFFER. A property
  // the node does not have: ERROR_INVALID_DATA.
  bool GetDeviceRegistryProperty(const DeviceInfoData& data, DWORD property, DWORD* regType, std::span<BYTE> buffer,
                                 DWORD* requiredSize) const;
  // Hardware IDs: a multi-string of 1..200-character entries ending in an
  // empty one, at most 4096 characters in all (empty bytes delete the
  // property); configuration flags: 4 bytes. Anything else: ERROR_INVALID_DATA.
  bool SetDeviceRegistryProperty(const DeviceInfoData& data, DWORD property, std::span<const BYTE> value);

  // A new element, not yet a node of the tree. With DICD_GENERATE_ID,
  // `name` is the class name and the instance ID becomes ROOT\<NAME>\NNNN;
  // otherwise `name` is the whole instance ID (ERROR_DEVINST_ALREADY_EXISTS
  // when taken).
  bool CreateDeviceInfo(std::u16string_view name, const GUID& classGuid, std::u16string_view description, DWORD flags,
                        DeviceInfoData* data);

  // DIF_REGISTERDEVICE makes a created element a present node of the tree;
  // DIF_REMOVE deletes an element's node with its interfaces.
  bool CallClassInstaller(DWORD function, const DeviceInfoData& data);

  // The element's instance ID; empty for a bad element.
  std::u16string InstanceId(const DeviceInfoData& data) const;

 private:
  struct Impl;
  explicit DeviceInfoSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// One element of a device-interface set.
struct DeviceInterfaceData {
  GUID interfaceClassGuid{};
  DWORD index = 0;  // position in its set
};

// A device-interface set: the interface paths of one interface class (an
// interface belongs to the class whose identifier its path names), taken
// from the tree when opened.
class ZEL_PLATFORM_API DeviceInterfaceSet {
 public:
  // The interfaces of `interfaceClass`, of present nodes only with
  // DIGCF_PRESENT; DIGCF_DEVICEINTERFACE is required (ERROR_INVALID_PARAMETER
  // without it). Empty (last error set) when the tree cannot be read.
  static std::optional<DeviceInterfaceSet> GetClassDevs(const GUID& interfaceClass, DWORD flags);

  // False with ERROR_NO_MORE_ITEMS past the last interface.
  bool EnumDeviceInterfaces(DWORD index, DeviceInterfaceData& data) const;
  // Copies the interface's path and its terminator into `path`.
  // `requiredSize` gets the characters needed, terminator included; too
  // small a buffer: ERROR_INSUFFICIENT_BUFFER and nothing copied; an element
  // of no set: ERROR_INVALID_PARAMETER.
  bool GetDeviceInterfaceDetail(const DeviceInterfaceData& data, std::span<char16_t> path, DWORD* requiredSize) const;

 private:
  DeviceInterfaceSet(const GUID& interfaceClass, std::vector<std::u16string> paths)
      : m_class(interfaceClass), m_paths(std::move(paths)) {}
  GUID m_class;
  std::vector<std::u16string> m_paths;
};

// The driver store.
struct StoredInf {
  std::filesystem::path path;     // full path of the store's copy
  std::u16string publishedName;   // oemN.inf
};
// Copies an INF into the store, or finds the identical package already there
// (same name, same bytes). SP_COPY_REPLACEONLY: only finds
// (ERROR_FILE_NOT_FOUND when the store does not hold it). The INF must read
// as an INF with a class GUID.
ZEL_PLATFORM_API bool SetupCopyOEMInf(const std::filesystem::path& source, DWORD copyStyle, StoredInf* stored);
// Deletes a package from the store; ERROR_INF_IN_USE_BY_DEVICES while a node
// uses it, unless SUOI_FORCEDELETE.
ZEL_PLATFORM_API bool SetupUninstallOEMInf(std::u16string_view publishedName, DWORD flags);
// The INF's setup class ([Version] ClassGuid and Class); ERROR_INVALID_CLASS
// when either is missing or malformed, ERROR_INSUFFICIENT_BUFFER for a class
// name of MAX_CLASS_NAME_LEN or more characters.
ZEL_PLATFORM_API bool SetupDiGetINFClass(const std::filesystem::path& inf, GUID* classGuid, std::u16string* className);
// Installs the INF's driver for `hardwareId` (compared ignoring case) on every
// present, writable node that lists it: the INF must name the ID in a models
// section of [Manufacturer] (ERROR_NO_COMPAT_DRIVERS) whose install section
// exists (ERROR_SECTION_NOT_FOUND); no such node: ERROR_NO_SUCH_DEVINST. The
// node's driver becomes the store's copy of the INF (copied in when needed)
// and it gets the interfaces of the install section's ".Interfaces"
// AddInterface lines. Nothing installed here needs a restart.
ZEL_PLATFORM_API bool UpdateDriverForPlugAndPlayDevices(std::u16string_view hardwareId, const std::filesystem::path& inf,
                                                        DWORD flags, bool* rebootRequired);

// The configuration manager. A null `deviceId` locates the root node.
ZEL_PLATFORM_API CONFIGRET CM_Locate_DevNode(DEVINST* devInst, const char16_t* deviceId, ULONG flags);
// Re-enumerating the root brings back the bus devices whose nodes were
// removed; any other node has nothing below it to find.
ZEL_PLATFORM_API CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, ULONG flags);
// CR_NO_SUCH_DEVINST when the node is gone or not present.
ZEL_PLATFORM_API CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST devInst, ULONG flags);

// What the media device list needs: the present nodes with a capture-class
// interface and a hardware ID, as one record each. Empty with last error set
// (ERROR_BADDB for a damaged tree) when the tree cannot be read, so a caller
// can tell that from a machine without cameras.
struct CaptureNode {
  std::u16string instanceId;
  std::vector<std::u16string> hardwareIds;
  std::u16string interfacePath;
  std::u16string driverInf;
};
ZEL_PLATFORM_API std::vector<CaptureNode> ListCaptureNodes();

// <root>/devices/tree, the file that holds the tree.
ZEL_PLATFORM_API std::filesystem::path DeviceTreeFile();

}  // namespace zel
