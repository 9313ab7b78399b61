#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include "platform/ImageDecoder.h"
#include "services/AdaptiveColor.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"

// Screenshots of a widget in light and dark, to look at and to compare.
namespace themeshots {

// The widget's picture once its animations have come to rest (two grabs alike) and no picture
// is still being scaled for it, also saved as fileName in the temporary folder.
inline QImage settledShot(QWidget& widget, const QString& fileName) {
  QImage image;
  waitUntil([&] {
    if (platform::ImageDecoder::workPool()->activeThreadCount() > 0) return false;
    // A picture the pool has finished reaches the widget with the events handled here.
    QCoreApplication::processEvents();
    const QImage now = widget.grab().toImage();
    const bool settled = now == image;
    image = now;
    return settled;
  });
  image.save(QDir::temp().filePath(fileName));
  return image;
}

// The window's picture as it is now, saved as fileName beside the test's executable; its path.
inline QString shotBesideTest(QWidget& window, const QString& fileName) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fileName);
  QCoreApplication::processEvents();
  window.grab().save(path);
  return path;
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
  const auto shot = [&](const QString& name) {
    return settledShot(widget, prefix + QLatin1Char('-') + name + QStringLiteral(".png"));
  };
  const QImage light = shot(QStringLiteral("light"));
  if (!switchTheme(settings, widget, true)) return QStringLiteral("the dark theme never arrived");
  if (shot(QStringLiteral("dark")) == light) return QStringLiteral("dark looks like light");
  if (!switchTheme(settings, widget, false))
    return QStringLiteral("the light theme never came back");
  if (shot(QStringLiteral("light-again")) != light)
    return QStringLiteral("light after dark differs from the first light");
  return {};
}

}  // namespace themeshots
