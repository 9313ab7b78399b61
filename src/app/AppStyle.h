#pragma once

#include <QProxyStyle>

// The app's widget style: Fusion, with
// - the tool bar extension arrows (which every menu bar makes as it is built) drawn from the
//   app's symbols in the palette's colours. Fusion's own arrows are PNG files, and the first PNG
//   read probes, and so loads, every image format plugin: that took milliseconds on the main
//   thread before the first window could show;
// - flat scroll bars: thin, without arrow buttons or a groove, a rounded handle in the text
//   colour of the palette at paint time (stronger while hovered or dragged), so every scroll
//   area of the app has one look in light and dark and after a live switch;
// - dialogs (Qt's file dialog, message boxes) in the same hand: buttons without stock icons,
//   and the file dialog's tool buttons drawn from the app's symbols in the palette's colours.
class AppStyle : public QProxyStyle {
 public:
  // The scroll bar's thickness and the handle's inset from its sides and ends, in
  // device-independent pixels.
  static constexpr int kScrollBarExtent = 10;
  static constexpr int kScrollHandleInset = 2;
  static constexpr int kScrollHandleMinLength = 32;
  // The handle's opacity over the palette's text colour: at rest, hovered, dragged.
  static constexpr qreal kHandleAlpha = 0.28;
  static constexpr qreal kHandleHoverAlpha = 0.45;
  static constexpr qreal kHandlePressedAlpha = 0.55;

  AppStyle();
  QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

  void polish(QWidget* widget) override;
  using QProxyStyle::polish;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl subControl, const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;

  // The colour of a scroll bar's handle in this palette and state.
  static QColor scrollHandleColor(const QPalette& palette, bool hovered, bool pressed);
};
