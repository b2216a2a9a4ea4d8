// An open dialog as the language manager sees it: a caption and the direct
// child controls, each with its identifier and window text, in window order.
//
// The Qt dialogs of the application implement DialogWindow over the widgets
// built from their templates; MemoryDialog keeps everything in memory, for
// programs without a display and for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zel {

class ZEL_PLATFORM_API DialogWindow {
 public:
  virtual ~DialogWindow() = default;

  virtual std::u16string WindowText() const = 0;
  virtual void SetWindowText(std::u16string_view text) = 0;

  // Direct children only, in window order (first child, then each next sibling);
  // controls nested inside a child are not counted.
  virtual int ChildCount() const = 0;
  // For 0 <= index < ChildCount(); an index out of range gives 0 / empty / nothing.
  virtual int ChildId(int index) const = 0;
  virtual std::u16string ChildText(int index) const = 0;
  virtual void SetChildText(int index, std::u16string_view text) = 0;
};

class ZEL_PLATFORM_API MemoryDialog final : public DialogWindow {
 public:
  struct Control {
    int id = 0;
    std::u16string text;
    std::vector<Control> children;  // nested controls (inside a group, say)
  };

  MemoryDialog(std::u16string caption, std::vector<Control> controls);

  std::u16string WindowText() const override { return m_caption; }
  void SetWindowText(std::u16string_view text) override { m_caption = text; }
  int ChildCount() const override { return static_cast<int>(m_controls.size()); }
  int ChildId(int index) const override;
  std::u16string ChildText(int index) const override;
  void SetChildText(int index, std::u16string_view text) override;

  const std::vector<Control>& Controls() const { return m_controls; }

 private:
  bool InRange(int index) const { return index >= 0 && index < ChildCount(); }

  std::u16string m_caption;
  std::vector<Control> m_controls;
};

}  // namespace zel
