// What capture devices, the capture-graph builder and the recording chain
// offer beyond plain filters: pin categories, stream configuration, the
// processing amplifier, dropped frames, stream control, the AVI multiplexer's
// settings, the file writer, and property pages.
#pragma once

#include <string>

#include "platform/media/graph.h"

inline constexpr IID IID_ICaptureGraphBuilder2 = zel::MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = zel::MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr IID IID_IKsPropertySet = zel::MakeGuid("{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");
inline constexpr IID IID_IAMStreamConfig = zel::MakeGuid("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
inline constexpr IID IID_IAMVideoProcAmp = zel::MakeGuid("{C6E13360-30AC-11D0-A18C-00A0C9118956}");
inline constexpr IID IID_IAMDroppedFrames = zel::MakeGuid("{C6E13344-30AC-11D0-A18C-00A0C9118956}");
inline constexpr IID IID_IAMStreamControl = zel::MakeGuid("{36B73881-C2C8-11CF-8B46-00805F6CEF60}");
inline constexpr IID IID_IConfigAviMux = zel::MakeGuid("{5ACD6AA0-F482-11CE-8B67-00AA00A3F1A6}");
inline constexpr IID IID_IFileSinkFilter = zel::MakeGuid("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
inline constexpr IID IID_ISpecifyPropertyPages = zel::MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IPropertyPage = zel::MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IPropertyPageSite = zel::MakeGuid("{B196B28C-BAB4-101A-B69C-00AA00341D07}");

// Pin categories, asked through IKsPropertySet of a pin.
inline constexpr GUID AMPROPSETID_Pin = zel::MakeGuid("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr GUID PIN_CATEGORY_CAPTURE = zel::MakeGuid("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_PREVIEW = zel::MakeGuid("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");

// Filters the platform provides.
inline constexpr CLSID CLSID_SmartTee = zel::MakeGuid("{CC58E280-8AA1-11D1-B3F1-00AA003761C5}");
inline constexpr CLSID CLSID_VideoRenderer = zel::MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");
inline constexpr CLSID CLSID_NullRenderer = zel::MakeGuid("{C1F400A4-3F08-11D3-9F0B-006008039E37}");
inline constexpr CLSID CLSID_AviDest = zel::MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
inline constexpr CLSID CLSID_FileWriter = zel::MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
inline constexpr CLSID CLSID_Yuy2ToRgb24 = zel::MakeGuid("{5A4C0A01-3E1B-4C52-9D0B-6E2A1F0C7B31}");

struct IKsPropertySet : IUnknown {
  static constexpr const IID& kIid = IID_IKsPropertySet;
  virtual HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data, DWORD dataBytes) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data, DWORD dataBytes,
                      DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;

 protected:
  ~IKsPropertySet() = default;
};

// What a video stream can be set to.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;  // FORMAT_VideoInfo
  SIZE InputSize;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  REFERENCE_TIME MinFrameInterval;
  REFERENCE_TIME MaxFrameInterval;
};

struct IAMStreamConfig : IUnknown {
  static constexpr const IID& kIid = IID_IAMStreamConfig;
  // Only while the pin is not connected, or connected and stopped (reconnects).
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
  // The current format, from CreateMediaType (free with DeleteMediaType).
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT GetNumberOfCapabilities(int* count, int* capsBytes) = 0;
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;

 protected:
  ~IAMStreamConfig() = default;
};

inline constexpr long VideoProcAmp_Brightness = 0;
inline constexpr long VideoProcAmp_Contrast = 1;
inline constexpr long VideoProcAmp_Hue = 2;
inline constexpr long VideoProcAmp_Saturation = 3;
inline constexpr long VideoProcAmp_Gain = 9;
inline constexpr long VideoProcAmp_PowerLineFrequency = 13;
inline constexpr long VideoProcAmp_Flags_Auto = 1;
inline constexpr long VideoProcAmp_Flags_Manual = 2;

struct IAMVideoProcAmp : IUnknown {
  static constexpr const IID& kIid = IID_IAMVideoProcAmp;
  virtual HRESULT GetRange(long property, long* min, long* max, long* step, long* defaultValue, long* flags) = 0;
  virtual HRESULT Set(long property, long value, long flags) = 0;
  virtual HRESULT Get(long property, long* value, long* flags) = 0;

 protected:
  ~IAMVideoProcAmp() = default;
};

struct IAMDroppedFrames : IUnknown {
  static constexpr const IID& kIid = IID_IAMDroppedFrames;
  virtual HRESULT GetNumDropped(long* dropped) = 0;
  virtual HRESULT GetNumNotDropped(long* delivered) = 0;
  virtual HRESULT GetAverageFrameSize(long* bytes) = 0;

 protected:
  ~IAMDroppedFrames() = default;
};

// Holds a pin's samples until a time (MAX_TIME: until told otherwise).
struct IAMStreamControl : IUnknown {
  static constexpr const IID& kIid = IID_IAMStreamControl;
  // Null time: at once. MAX_TIME: never (hold).
  virtual HRESULT StartAt(const REFERENCE_TIME* time, DWORD cookie) = 0;
  virtual HRESULT StopAt(const REFERENCE_TIME* time, BOOL sendExtra, DWORD cookie) = 0;

 protected:
  ~IAMStreamControl() = default;
};

struct IConfigAviMux : IUnknown {
  static constexpr const IID& kIid = IID_IConfigAviMux;
  virtual HRESULT SetMasterStream(long stream) = 0;  // -1: none
  virtual HRESULT GetMasterStream(long* stream) = 0;
  virtual HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) = 0;
  virtual HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) = 0;

 protected:
  ~IConfigAviMux() = default;
};

struct IFileSinkFilter : IUnknown {
  static constexpr const IID& kIid = IID_IFileSinkFilter;
  virtual HRESULT SetFileName(LPCWSTR file, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetCurFile(LPWSTR* file, AM_MEDIA_TYPE* type) = 0;

 protected:
  ~IFileSinkFilter() = default;
};

struct ICaptureGraphBuilder2 : IUnknown {
  static constexpr const IID& kIid = IID_ICaptureGraphBuilder2;
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // Makes the AVI multiplexer and file writer for `file` (type MEDIASUBTYPE_Avi).
  virtual HRESULT SetOutputFileName(const GUID* type, LPCWSTR file, IBaseFilter** mux, IFileSinkFilter** sink) = 0;
  // An interface of `filter`, or of its pin of `category` and media `type`, or upstream/downstream of it.
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                void** object) = 0;
  // Renders the stream of `category` and `type` of `source` through `intermediate` into `sink`
  // (null: the default renderer). VFW_S_NOPREVIEWPIN when a preview was asked for a device without
  // a preview pin and the capture pin was split through a smart tee.
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                               IBaseFilter* sink) = 0;
  virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                                REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
  virtual HRESULT AllocCapFile(LPCWSTR file, std::uint64_t bytes) = 0;
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                          BOOL unconnected, int index, IPin** pin) = 0;

 protected:
  ~ICaptureGraphBuilder2() = default;
};

// A counted array of class identifiers, allocated with CoTaskMemAlloc.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr const IID& kIid = IID_ISpecifyPropertyPages;
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : IUnknown {
  static constexpr const IID& kIid = IID_IPropertyPageSite;
  virtual HRESULT OnStatusChange(DWORD flags) = 0;

 protected:
  ~IPropertyPageSite() = default;
};

struct PROPPAGEINFO {
  std::u16string title;
  SIZE size;  // pixels
};

// A page of a property frame. Activate builds the page's dialog as a child of
// `parent` (a window handle of the user-interface layer).
struct IPropertyPage : IUnknown {
  static constexpr const IID& kIid = IID_IPropertyPage;
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT command) = 0;
  virtual HRESULT Move(const RECT* rect) = 0;
  virtual HRESULT IsPageDirty() = 0;  // S_OK when dirty
  virtual HRESULT Apply() = 0;

 protected:
  ~IPropertyPage() = default;
};

inline constexpr IID IID_IPropertyPageView = zel::MakeGuid("{5A4C0C05-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

// A page that builds its own view in the user-interface layer: CreateView
// makes the page's widget (a QWidget*) as a child of `parent` (a QWidget*)
// and answers it; the frame owns it from then on. Called after SetObjects.
struct IPropertyPageView : IUnknown {
  static constexpr const IID& kIid = IID_IPropertyPageView;
  virtual void* CreateView(void* parent) = 0;

 protected:
  ~IPropertyPageView() = default;
};
