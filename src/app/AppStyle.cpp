#include "app/AppStyle.h"

#include "platform/Symbols.h"

AppStyle::AppStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                             const QWidget* widget) const {
  switch (standardIcon) {
    case SP_ToolBarHorizontalExtensionButton:
      return Symbols::paletteIcon(QStringLiteral("chevron.right"), QPalette::ButtonText);
    case SP_ToolBarVerticalExtensionButton:
      return Symbols::paletteIcon(QStringLiteral("chevron.down"), QPalette::ButtonText);
    default:
      return QProxyStyle::standardIcon(standardIcon, option, widget);
  }
}
