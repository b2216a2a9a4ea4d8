/*
 * Puts one label in a status bar and picks its text; the two functions share no state.
 */
#include "app/statuspane.h"

#include <QLabel>
#include <QStatusBar>

#include "app/framerate.h"
#include "app/resource.h"
#include "platform/ui/qtext.h"
#include "utility/zellang.h"

QLabel* AddStatusPane(QStatusBar* bar, const std::u16string& text) {
  auto* pane = new QLabel(zel::ToQString(text));
  // The bar becomes the label's parent and deletes it, so the returned pointer must not outlive
  // the bar.
  bar->addWidget(pane, 1);
  bar->setSizeGripEnabled(false);
  return pane;
}

std::u16string StatusPaneText(bool recording, double framesPerSecond) {
  const std::u16string format = recording ? std::u16string(kCaptureStatus)
                                          : CZelLang::GetInstance()->GetLangString(u"MainMenu", u"StatusBar");
  return format.empty() ? std::u16string(kDefaultTitle) : FormatFrameRate(format, framesPerSecond);
}
