// What the camera's own driver offers beside its picture: the built-in
// sticker sets and photo frames and the face effects that the driver's
// kernel libraries draw into every frame. The capture filter of a camera
// answers this interface; its property page drives it.
#pragma once

#include "platform/com/unknown.h"

inline constexpr IID IID_ICameraEffects = zel::MakeGuid("{5A4C0C01-6B1D-4E0A-9C3F-2D7A1B5E8F40}");
// The capture filter's property page of these effects.
inline constexpr CLSID CLSID_CameraEffectsPage = zel::MakeGuid("{5A4C0C02-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

struct ICameraEffects : IUnknown {
  static constexpr const IID& kIid = IID_ICameraEffects;
  // 3..36 but 10: a sticker set (3..21) or a photo frame (22..36); 0 none.
  // E_INVALIDARG for anything else.
  virtual HRESULT SetPicture(ULONG command) = 0;
  virtual HRESULT GetPicture(ULONG* command) = 0;
  // 34 ellipse, 35 mosaic, 36..39 the masks; 0 none. E_INVALIDARG otherwise.
  virtual HRESULT SetFaceEffect(ULONG command) = 0;
  virtual HRESULT GetFaceEffect(ULONG* command) = 0;
  // Shows the aim square until Lock, which samples the face inside it.
  virtual HRESULT Aim() = 0;
  virtual HRESULT Lock() = 0;

 protected:
  ~ICameraEffects() = default;
};
