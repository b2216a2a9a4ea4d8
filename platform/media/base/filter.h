// The filter base: state, graph membership, events, and its pins.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/com/filtermapper.h"
#include "platform/com/unknownbase.h"
#include "platform/media/base/types.h"

class CBasePin;

// A filter: state, graph membership, events, and its pins through GetPin.
class ZEL_PLATFORM_API CBaseFilter : public zel::CUnknown, public IBaseFilter {
 public:
  // `lock` guards the filter's state; pins share it.
  CBaseFilter(const char16_t* objectName, IUnknown* owner, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  virtual int GetPinCount() = 0;
  // No reference added; null past the end.
  virtual CBasePin* GetPin(int n) = 0;

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* info) override;

  // Tells the graph of an event; E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  bool IsStopped() const { return m_State == State_Stopped; }
  bool IsActive() const { return m_State != State_Stopped; }
  CCritSec* pStateLock() const { return m_pLock; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // Since the start Run gave (on the graph clock), 0 when not running.
  REFERENCE_TIME StreamTimeNow() const;
  // The graph-clock time of stream time 0, as the last Run gave it.
  REFERENCE_TIME StartTime() const { return m_tStart; }

 protected:
  // Tells the pins of a change out of or into Stopped.
  CCritSec* m_pLock;
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  // Not held: the graph holds the filter, not the other way round.
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  std::u16string m_pName;
  CLSID m_clsid;
  REFERENCE_TIME m_tStart = 0;
  std::int64_t m_runClockNs = 0;
};

// Setup data of a filter for registration through the filter mapper.
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const char16_t* strName;
  DWORD dwMerit;
  UINT nPins;
  const REGFILTERPINS* lpPin;
};
