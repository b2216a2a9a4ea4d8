// The property frame: a dialog with one tab per property page of an object
// (a capture filter's pages, say) and OK, Cancel and Apply. OK and Apply
// apply every page that is dirty; Cancel drops what was not applied.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/capture.h"
#include "platform/ui/window.h"

// Shows the pages `pages` of `objects[0]` in a modal frame at (x, y);
// without a caption the frame is titled after the first page. Needs a Qt
// application (made for the call when there is none); without a display it
// shows nothing and answers S_OK, as a dialog the user closed at once.
ZEL_PLATFORM_API HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCWSTR caption, ULONG objectCount,
                                                IUnknown** objects, ULONG pageCount, const CLSID* pages,
                                                DWORD locale, DWORD reserved, void* reserved2);

namespace zel::media {

// The frame's pages, created and connected to the object, without a window:
// what OleCreatePropertyFrame shows, and what tests drive.
class ZEL_PLATFORM_API PropertyPages {
 public:
  // Creates each page (pages that cannot be created are left out) and gives it the object.
  PropertyPages(IUnknown* object, const CLSID* pages, ULONG pageCount);
  ~PropertyPages();  // disconnects the pages from the object
  PropertyPages(const PropertyPages&) = delete;
  PropertyPages& operator=(const PropertyPages&) = delete;

  std::size_t Count() const { return m_pages.size(); }
  IPropertyPage* Page(std::size_t i) const { return m_pages[i].Get(); }
  std::u16string Title(std::size_t i) const;
  // Applies every dirty page; false when one failed.
  bool ApplyAll();
  // True while some page has changes not applied.
  bool AnyDirty() const;

 private:
  class Site;
  std::vector<ComPtr<IPropertyPage>> m_pages;
  ComPtr<IPropertyPageSite> m_site;
};

}  // namespace zel::media
