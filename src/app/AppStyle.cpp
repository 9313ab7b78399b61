/*
 * Overrides Fusion for some standard icons, dialog button icons and scroll bars, and passes other
 * requests to QProxyStyle. For scroll bars, pixelMetric() reports the thickness and minimum handle
 * length, and subControlRect() divides the bar into handle and page areas. Qt uses those
 * rectangles for mouse hits and drawComplexControl() uses the handle's for painting, so a change
 * in the geometry affects both. The style keeps no state: positions, pointer state and colours
 * come from the style option of each call.
 */
#include "app/AppStyle.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "platform/Symbols.h"

AppStyle::AppStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

namespace {
// The app's symbol for a standard icon it draws itself; empty for the others.
QString symbolOf(QStyle::StandardPixmap standardIcon) {
  switch (standardIcon) {
    case QStyle::SP_ToolBarHorizontalExtensionButton:
      return QStringLiteral("chevron.right");
    case QStyle::SP_ToolBarVerticalExtensionButton:
      return QStringLiteral("chevron.down");
    case QStyle::SP_ArrowBack:
      return QStringLiteral("arrow.left");
    case QStyle::SP_ArrowForward:
      return QStringLiteral("arrow.right");
    case QStyle::SP_FileDialogToParent:
      return QStringLiteral("arrow.up");
    case QStyle::SP_FileDialogNewFolder:
      return QStringLiteral("folder.badge.plus");
    case QStyle::SP_FileDialogListView:
      return QStringLiteral("list.bullet");
    case QStyle::SP_FileDialogDetailedView:
      return QStringLiteral("tablecells");
    // The file dialog's places and entries.
    case QStyle::SP_DirIcon:
    case QStyle::SP_DirOpenIcon:
    case QStyle::SP_DirClosedIcon:
    case QStyle::SP_DirHomeIcon:
    case QStyle::SP_DirLinkIcon:
    case QStyle::SP_DirLinkOpenIcon:
    case QStyle::SP_DesktopIcon:
      return QStringLiteral("folder");
    case QStyle::SP_FileIcon:
    case QStyle::SP_FileLinkIcon:
      return QStringLiteral("doc");
    case QStyle::SP_ComputerIcon:
      return QStringLiteral("desktopcomputer");
    case QStyle::SP_DriveHDIcon:
    case QStyle::SP_DriveFDIcon:
    case QStyle::SP_DriveCDIcon:
    case QStyle::SP_DriveDVDIcon:
    case QStyle::SP_DriveNetIcon:
      return QStringLiteral("internaldrive");
    case QStyle::SP_TrashIcon:
      return QStringLiteral("trash");
    default:
      return QString();
  }
}
}  // namespace

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                             const QWidget* widget) const {
  const QString symbol = symbolOf(standardIcon);
  if (symbol.isEmpty()) return QProxyStyle::standardIcon(standardIcon, option, widget);
  return Symbols::paletteIcon(symbol, QPalette::ButtonText);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
  // Fusion puts a stock icon on every dialog button (a red cross on Cancel).
  if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void AppStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // The handle darkens under the pointer, which needs hover events.
  if (qobject_cast<QScrollBar*>(widget)) widget->setAttribute(Qt::WA_Hover);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
      return kScrollHandleMinLength;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl subControl, const QWidget* widget) const {
  // The cast gives null for a missing option or one of another type, and such calls go to the base
  // style.
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar)
    return QProxyStyle::subControlRect(control, option, subControl, widget);
  const QRect whole = bar->rect;
  const bool horizontal = bar->orientation == Qt::Horizontal;
  const int length = horizontal ? whole.width() : whole.height();
  // The handle's share of the length follows the page's share of the whole range.
  const qint64 range = qint64(bar->maximum) - bar->minimum;
  // With an empty range the handle fills the bar, and drawComplexControl() then paints none.
  int handle = length;
  if (range > 0) {
    // A 200 px bar with range 0 to 300 and page step 100 gets a handle of 200 * 100 / (300 + 100)
    // = 50 px. The product is taken in 64 bits because length times page step can overflow an int
    // on long documents.
    handle = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
    // Long ranges would shrink the handle to almost nothing: 200 px with range 9900 and page step
    // 100 gives 2 px, raised here to 32. On a bar shorter than 32 px the lower bound drops to the
    // bar's length, since qBound needs its minimum not to exceed its maximum.
    handle = qBound(qMin(kScrollHandleMinLength, length), handle, length);
  }
  // The handle's start can travel only over the length it leaves free. In the 50 px example that
  // is 150 px, so slider position 150 of 300 puts the start at 75.
  const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                            length - handle, bar->upsideDown);
  // Builds a rectangle of full thickness from an offset and size along the bar's axis;
  // visualRect() mirrors it in right-to-left layouts.
  const auto along = [&](int from, int size) {
    const QRect r = horizontal ? QRect(whole.left() + from, whole.top(), size, whole.height())
                               : QRect(whole.left(), whole.top() + from, whole.width(), size);
    return visualRect(bar->direction, whole, r);
  };
  switch (subControl) {
    case SC_ScrollBarGroove:
      return whole;
    case SC_ScrollBarSlider:
      return along(start, handle);
    case SC_ScrollBarSubPage:
      // The two page areas and the handle cover the bar without gap or overlap: 0 to 75, 75 to 125
      // and 125 to 200 in the example above.
      return along(0, start);
    case SC_ScrollBarAddPage:
      return along(start + handle, length - start - handle);
    default:
      // No arrow buttons, no first and last buttons.
      return {};
  }
}

QColor AppStyle::scrollHandleColor(const QPalette& palette, bool hovered, bool pressed) {
  QColor color = palette.color(QPalette::WindowText);
  // Pressed is tested before hovered because a handle being dragged is usually under the pointer
  // as well.
  color.setAlphaF(float(pressed   ? kHandlePressedAlpha
                        : hovered ? kHandleHoverAlpha
                                  : kHandleAlpha));
  return color;
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // Nothing to scroll: no handle (a bar that is always on stays an empty strip).
  if (bar->minimum == bar->maximum || !(bar->subControls & SC_ScrollBarSlider)) return;
  // The state flags describe the whole bar, so the active sub-control must be the handle too;
  // otherwise pointing at the page area would darken it.
  const bool onHandle = bar->activeSubControls & SC_ScrollBarSlider;
  const bool hovered = onHandle && (bar->state & State_MouseOver);
  const bool pressed = onHandle && (bar->state & State_Sunken);
  // Asked through proxy() so that a style wrapped around this one can still change the geometry.
  QRectF handle = proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
  // The inset affects painting only. The handle looks 6 px thick on a 10 px bar, yet the mouse can
  // grab it across the full thickness.
  handle.adjust(kScrollHandleInset, kScrollHandleInset, -kScrollHandleInset, -kScrollHandleInset);
  if (handle.isEmpty()) return;
  const qreal radius = qMin(handle.width(), handle.height()) / 2;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(scrollHandleColor(bar->palette, hovered, pressed));
  painter->drawRoundedRect(handle, radius, radius);
  painter->restore();
}
