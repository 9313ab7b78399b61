#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QScopeGuard>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include "platform/ImageDecoder.h"
#include "platform/WorkPools.h"
#include "services/AdaptiveColor.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"

// Screenshots of a widget in light and dark, to look at and to compare.
namespace themeshots {

// The window's picture as it is now, saved as fileName beside the test's executable; its path.
inline QString shotBesideTest(QWidget& window, const QString& fileName) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fileName);
  QCoreApplication::processEvents();
  window.grab().save(path);
  return path;
}

// Where two shots of the same size differ, in the shots' pixels; empty when alike.
inline QRect differingRegion(const QImage& a, const QImage& b) {
  QRect region;
  if (a.size() != b.size()) return a.rect().united(b.rect());
  const QImage left = a.convertToFormat(QImage::Format_ARGB32);
  const QImage right = b.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < left.height(); ++y) {
    const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
    const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
    for (int x = 0; x < left.width(); ++x)
      if (l[x] != r[x]) region |= QRect(x, y, 1, 1);
  }
  return region;
}

// The region and the innermost widget at its centre, to say what changed between two shots.
inline QString describeDifference(QWidget& widget, const QImage& a, const QImage& b) {
  const QRect region = differingRegion(a, b);
  const qreal dpr = a.devicePixelRatio();
  const QPoint centre = (QPointF(region.center()) / dpr).toPoint();
  QWidget* at = widget.childAt(centre);
  QString path;
  for (QWidget* w = at; w && w != &widget; w = w->parentWidget())
    path.prepend(QStringLiteral("/%1(%2)").arg(QString::fromLatin1(w->metaObject()->className()),
                                               w->objectName()));
  return QStringLiteral(" in %1,%2 %3x%4 at %5")
      .arg(region.x())
      .arg(region.y())
      .arg(region.width())
      .arg(region.height())
      .arg(path.isEmpty() ? QStringLiteral("the widget itself") : path);
}

// The widget's picture once no picture is still being made for it (decoded, scaled or drawn on
// a worker) and its animations have come to rest (two grabs alike), also saved as fileName in
// the temporary folder. When it never comes to rest, the last grab (null when none could be
// taken), and `unsettled`, when given, says what kept it from resting.
inline QImage settledShot(QWidget& widget, const QString& fileName, QString* unsettled = nullptr) {
  const auto picturesInMaking = [] {
    return platform::ImageDecoder::workPool()->activeThreadCount() > 0 ||
           platform::WorkPools::shownPool()->activeThreadCount() > 0;
  };
  QImage image, before;
  const bool settled = waitUntil([&] {
    if (picturesInMaking()) return false;
    // A picture the pool has finished reaches the widget with the events handled here.
    QCoreApplication::processEvents();
    before = image;
    image = widget.grab().toImage();
    return image == before;
  });
  if (!image.isNull()) image.save(QDir::temp().filePath(fileName));
  if (!settled && unsettled) {
    if (picturesInMaking())
      *unsettled = QStringLiteral("picture work was still running");
    else
      *unsettled = QStringLiteral("the picture kept changing") +
                   (before.isNull() ? QString() : describeDifference(widget, before, image));
  }
  return image;
}

// Switches the app's theme while the widget is shown; true once the widget paints with it.
inline bool switchTheme(SettingsManager& settings, const QWidget& widget, bool dark) {
  settings.setAppTheme(dark ? AppTheme::dark : AppTheme::light);
  QApplication::setPalette(dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette());
  return waitUntil([&] { return AdaptiveColor::isDark(widget.palette()) == dark; });
}

// Shots named prefix + "-light", "-dark" and "-light-again", the theme switched while shown: what
// went wrong, or nothing when the dark shot differs and the light one comes back unchanged.
inline QString lightDarkLight(SettingsManager& settings, QWidget& widget, const QString& prefix) {
  // A blinking caret would make two shots of the same look differ: it stays lit meanwhile
  // (focus goes out and back in, so the editor takes up the steady caret).
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  QPointer<QWidget> focused = QApplication::focusWidget();
  if (focused) {
    focused->clearFocus();
    focused->setFocus(Qt::OtherFocusReason);
  }
  const auto restore = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
  // A shot that never came to rest says nothing about the theme: the failure says what moved.
  QString unsettled;
  const auto shot = [&](const QString& name) {
    const QImage image =
        settledShot(widget, prefix + QLatin1Char('-') + name + QStringLiteral(".png"), &unsettled);
    if (!unsettled.isEmpty())
      unsettled = QStringLiteral("the %1 shot never came to rest: %2").arg(name, unsettled);
    return image;
  };
  const QImage light = shot(QStringLiteral("light"));
  if (!unsettled.isEmpty()) return unsettled;
  if (!switchTheme(settings, widget, true)) return QStringLiteral("the dark theme never arrived");
  const QImage dark = shot(QStringLiteral("dark"));
  if (!unsettled.isEmpty()) return unsettled;
  if (dark == light) return QStringLiteral("dark looks like light");
  if (!switchTheme(settings, widget, false))
    return QStringLiteral("the light theme never came back");
  const QImage lightAgain = shot(QStringLiteral("light-again"));
  if (!unsettled.isEmpty()) return unsettled;
  if (lightAgain != light)
    return QStringLiteral("light after dark differs from the first light") +
           describeDifference(widget, light, lightAgain);
  return {};
}

}  // namespace themeshots
