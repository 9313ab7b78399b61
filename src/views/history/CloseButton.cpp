/*
 * Styles the round close button through functions that take the widget, so its colours follow the
 * widget's current appearance.
 */
#include "views/history/CloseButton.h"

#include "services/AdaptiveColor.h"
#include "services/SettingsManager.h"
#include "views/common/ViewStyle.h"

CloseButton::CloseButton(QWidget* parent)
    : CircleIconButton(QStringLiteral("xmark"), 36, 14, parent) {
  setSymbolColor(
      [](const QWidget* w) { return viewstyle::withAlpha(viewstyle::primaryText(w), 0.6); });
  const auto soft = [](const QWidget* w) {
    return SettingsManager::controlBackgroundSoft().resolved(w);
  };
  // The same fill at rest and under the pointer leaves the growth as the hover cue.
  setFill(soft, soft);
  setHoverScale(1.05);
  setShadow(
      [](const QWidget* w) {
        return AdaptiveColor::isDark(w->palette()) ? QColor(0, 0, 0, 0)
                                                   : viewstyle::withAlpha(Qt::black, 0.1);
      },
      2, QPointF(0, 1));
}
