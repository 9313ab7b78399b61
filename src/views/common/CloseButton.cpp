#include "views/common/CloseButton.h"

#include "services/AdaptiveColor.h"
#include "services/SettingsManager.h"
#include "views/common/ViewStyle.h"

CloseButton::CloseButton(QWidget* parent)
    : CircleIconButton(QStringLiteral("xmark"), 36, 14, parent) {
  setSymbolColor(
      [](const QWidget* w) { return viewstyle::withAlpha(viewstyle::primaryText(w), 0.6); });
  // In dark the soft control background is the bar's own grey: the circle takes the subtle
  // fill there, which stands out from it.
  const auto fill = [](const QWidget* w) {
    return AdaptiveColor{SettingsManager::controlBackgroundSoft().light,
                         SettingsManager::subtleFill().dark}
        .resolved(w);
  };
  setFill(fill, fill);
  setHoverScale(1.05);
  setShadow(
      [](const QWidget* w) {
        return AdaptiveColor::isDark(w->palette()) ? QColor(0, 0, 0, 0)
                                                   : viewstyle::withAlpha(Qt::black, 0.1);
      },
      2, QPointF(0, 1));
}
