#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

class QPainter;
class QWidget;

// System symbol names ("sparkles", "bolt.fill", ...) drawn from the embedded bootstrap-icons
// SVGs. Each symbol is a monochrome mask filled with the caller's colour at paint time, so one
// set of images serves light and dark palettes. A name that is not in the map draws a neutral
// fallback symbol and is logged once.
class Symbols {
 public:
  // The symbol names that have an image of their own, sorted.
  static QStringList names();
  static bool contains(const QString& name);
  // The resource path of the image drawn for the name (the fallback's for unknown names).
  static QString resourcePath(const QString& name);

  // The symbol scaled to fit size (device-independent pixels), centred, filled with color.
  static QPixmap pixmap(const QString& name, const QSize& size, const QColor& color,
                        qreal devicePixelRatio = 1.0);
  // The same for a monochrome SVG of the app's own resources, by its resource path.
  static QPixmap tintedPixmap(const QString& resourcePath, const QSize& size, const QColor& color,
                              qreal devicePixelRatio = 1.0);
  // The SVG of that resource path rendered into pixelSize (device pixels), centred, filled with
  // color; safe on any thread.
  static QImage tintedImage(const QString& resourcePath, const QSize& pixelSize,
                            const QColor& color);
  // The SVG of that resource path tinted with color and painted into target (on the device's
  // pixel grid), drawn on a worker the first time rather than here: Qt splits the antialiased
  // fills of a large one over its global pool and waits there. Nothing is painted until it is
  // in (false); widget is repainted then.
  static bool paintMadeAhead(QPainter& painter, const QRectF& target, const QString& resourcePath,
                             const QColor& color, QWidget* widget);
  // An icon that renders the symbol sharply at every size it is asked for; the disabled mode
  // draws the colour faded.
  static QIcon icon(const QString& name, const QColor& color);
  // An icon filled at paint time with a role of the application palette, so it follows a
  // theme change: the disabled group for the disabled mode, the highlighted text in the
  // active and selected modes (a menu's current item, drawn on the highlight).
  static QIcon paletteIcon(const QString& name, QPalette::ColorRole role = QPalette::WindowText);
};
