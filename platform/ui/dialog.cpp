/*
 * Serves an in-memory dialog from one vector, so text set by index is what later reads return.
 */
#include "platform/ui/dialog.h"

namespace zel {

MemoryDialog::MemoryDialog(std::u16string caption, std::vector<Control> controls)
    : m_caption(std::move(caption)), m_controls(std::move(controls)) {}

// A 0 may also be a control's default id, so it doesn't prove a bad index.
int MemoryDialog::ChildId(int index) const { return InRange(index) ? m_controls[index].id : 0; }

std::u16string MemoryDialog::ChildText(int index) const { return InRange(index) ? m_controls[index].text : u""; }

// Nested children keep their texts.
void MemoryDialog::SetChildText(int index, std::u16string_view text) {
  if (InRange(index)) m_controls[index].text = text;
}

}  // namespace zel
