// Between a V4L2 camera's capture filter and its "device controls" page: the
// camera's own controls, as VIDIOC_QUERYCTRL and VIDIOC_QUERYMENU name them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"

namespace zel::media::v4l2 {

inline constexpr IID IID_IV4l2Controls = zel::MakeGuid("{5A4C0C1A-6B1D-4E0A-9C3F-2D7A1B5E8F40}");
inline constexpr CLSID CLSID_V4l2ControlsPage = zel::MakeGuid("{5A4C0C1B-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

struct Control {
  enum class Kind { Integer, Boolean, Menu };
  std::uint32_t id = 0;
  Kind kind = Kind::Integer;
  std::string name;
  std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0, value = 0;
  std::vector<std::pair<std::int32_t, std::string>> menu;  // index and name, for a menu
  bool readOnly = false;  // read-only or inactive now (another control decides)
};

struct IV4l2Controls : IUnknown {
  static constexpr const IID& kIid = IID_IV4l2Controls;
  // The camera's integer, boolean and menu controls with their values now.
  virtual HRESULT GetControls(std::vector<Control>* controls) = 0;
  // E_INVALIDARG outside its range; the camera's error otherwise.
  virtual HRESULT SetControl(std::uint32_t id, std::int32_t value) = 0;

 protected:
  ~IV4l2Controls() = default;
};

}  // namespace zel::media::v4l2
