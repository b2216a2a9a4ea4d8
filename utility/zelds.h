// ZelDS: the utility library's static helpers: the media-graph helpers that
// assemble and tear down the application's graphs (pins, connections,
// removing everything downstream, finding interfaces, adding filters by class
// or by device name, debugging aids), Base64 between byte blocks and wide
// text (settings kept as byte blocks in the settings file), copying a
// resource of the running program into a file (restoring the default settings
// file), the last error in a message box, and releasing a moniker.
//
// Every interface handed out carries one reference for the caller; every
// reference taken inside a function is released before it returns.
#pragma once

#include "platform/base/resources.h"
#include "platform/base/types.h"
#include "platform/media/graph.h"
#include "platform/media/moniker.h"

class ZEL_EXPORT ZelDS {
 public:
  ZelDS() = delete;

  // The n-th (from 0) pin of direction `dir`, S_OK; E_FAIL and null when there
  // are not that many; E_POINTER for null arguments; the enumeration's failure
  // when the pins cannot be listed. A pin whose direction cannot be asked does not count.
  static HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION dir, int n, IPin** pin);
  // GetPin for inputs / outputs; null when there is none.
  static IPin* GetInPin(IBaseFilter* filter, int n);
  static IPin* GetOutPin(IBaseFilter* filter, int n);
  // The first pin of direction `dir` without a peer; E_FAIL when all are connected.
  static HRESULT GetUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION dir, IPin** pin);
  // Connects `out` to the first free input of `dest` with intelligent connection.
  static HRESULT ConnectFilters(IGraphBuilder* graph, IPin* out, IBaseFilter* dest);
  // Connects the first free output of `src` to the first free input of `dest`.
  static HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* src, IBaseFilter* dest);
  // Disconnects input pin 0 of `filter` and its peer; E_FAIL without input pin 0.
  static HRESULT DisconnectUpFilters(IGraphBuilder* graph, IBaseFilter* filter);
  // Disconnects every connected output; E_FAIL whenever the pins could be walked.
  static HRESULT DisconnectDownFilters(IGraphBuilder* graph, IBaseFilter* filter);
  // Removes every filter reachable through the outputs of `filter`, leaves first.
  static void NukeDownstream(IGraphBuilder* graph, IBaseFilter* filter);
  // The filter at the other end of the first connected pin of direction `dir`.
  static HRESULT GetNextFilter(IBaseFilter* filter, PIN_DIRECTION dir, IBaseFilter** next);

  // The first filter of the graph (its pins for FindPinInterface; filter, then
  // its pins for FindInterfaceAnywhere) that answers `iid`; E_FAIL when none does.
  static HRESULT FindFilterInterface(IGraphBuilder* graph, REFGUID iid, void** out);
  static HRESULT FindPinInterface(IBaseFilter* filter, REFGUID iid, void** out);
  static HRESULT FindInterfaceAnywhere(IGraphBuilder* graph, REFGUID iid, void** out);
  // The first filter that answers `iid` (the interface itself is released).
  static HRESULT FindFilterByInterface(IGraphBuilder* graph, REFGUID iid, IBaseFilter** filter);

  // Creates the filter in process and adds it under `name`; on failure the new filter is released.
  static HRESULT AddFilterByCLSID(IGraphBuilder* graph, REFGUID clsid, LPCWSTR name, IBaseFilter** filter);
  // Parses the display name, reads the device's FriendlyName, binds it and adds it under that name.
  static HRESULT AddFilterByDisplayName(IGraphBuilder* graph, LPCWSTR displayName, IBaseFilter** filter);

  // Registers the graph in the running-object table as "FilterGraph <address> pid <process>".
  static HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie);
  static void RemoveGraphFromRot(DWORD cookie);
  // Saves the graph into the stream "ActiveMovieGraph" of a storage file.
  static HRESULT SaveGraphToFile(IGraphBuilder* graph, WCHAR* path);

  // `out` null: the characters to provide, terminating zero included. Otherwise
  // writes the text (CR LF after the group that takes a line beyond
  // lineLength - 4 characters) and a zero, and answers the characters before
  // the zero. 0 and nothing written when lineLength <= 4, length < 0, data is
  // null with length > 0, or the text would not fit an int.
  static int EncodeBase64(const BYTE* data, int length, WCHAR* out, int lineLength);

  // `out` null: the bytes to provide, terminating zero included. Otherwise
  // decodes `length` characters (CR and LF between groups skipped, characters
  // outside the alphabet read as 0, missing characters at the end read as "="),
  // writes a zero byte after the data and answers the data bytes. Never writes
  // more than the size the null call answers for the same length. Null text or
  // length < 0: treated as no text.
  static int DecodeBase64(const WCHAR* text, int length, BYTE* out);

  // Copies resource `name` of type `type` of the running program (not of this
  // library) into the file `path`, created or replaced. 1 on success; 0 when
  // the resource is missing or the file cannot be written (last error set).
  static int Res2File(const zel::ResourceId& name, const zel::ResourceId& type, LPCWSTR path);

  // Shows "Error Reason <number>: <system text>" for the thread's last error,
  // under `caption`, with an OK button.
  static void ShowLastErrorText(LPCWSTR caption);

  // Releases the moniker when there is one and leaves the pointer null.
  static void IMonRelease(IMoniker*& moniker);
};
