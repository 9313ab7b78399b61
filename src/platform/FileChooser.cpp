/*
 * Picks between two ways to ask for files and gives both the same ending. open first asks whether
 * the portal offers a file chooser, and the answer leads to openPortalDialog or openQtDialog; a
 * refused portal call also falls back to openQtDialog. Both begin in startFolder and pass accepted
 * paths through rememberChoice before answering, so they share one stored folder. The structs and
 * stream operators carry the name filter over D-Bus.
 */
#include "platform/FileChooser.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "platform/DesktopPortal.h"
#include "platform/Log.h"

namespace {

// One entry of the portal's filter list, a(sa(us)): a name and its glob patterns (kind 0).
struct PortalPattern {
  uint kind = 0;
  QString pattern;
};
struct PortalFilter {
  QString name;
  QList<PortalPattern> patterns;
};

}  // namespace

// The macro specialises a Qt template, which has to happen at global scope, so the unnamed
// namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(PortalPattern)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const PortalPattern& pattern) {
  out.beginStructure();
  out << pattern.kind << pattern.pattern;
  out.endStructure();
  return out;
}
// Nothing here reads filters back, but qDBusRegisterMetaType needs both directions to compile.
// Fields are read in the order they are written.
const QDBusArgument& operator>>(const QDBusArgument& in, PortalPattern& pattern) {
  in.beginStructure();
  in >> pattern.kind >> pattern.pattern;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilter& filter) {
  out.beginStructure();
  out << filter.name << filter.patterns;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilter& filter) {
  in.beginStructure();
  in >> filter.name >> filter.patterns;
  in.endStructure();
  return in;
}

const QString kFolderKey = QStringLiteral("imageChooserFolder");
const QString kChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");

// "Images (*.png *.jpg)" as the portal's list.
QVariant portalFilters(const QString& nameFilter) {
  // The initialiser runs on the first call only; QtDBus cannot marshal these types until they are
  // registered.
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalPattern>();
    qDBusRegisterMetaType<QList<PortalPattern>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    return true;
  }();
  Q_UNUSED(registered);
  // "Images (*.png *.jpg)" gives "Images" and "*.png *.jpg"; the lazy first group leaves out the
  // space before the bracket. Text of another shape, such as "*.png", serves as both name and
  // pattern list.
  static const QRegularExpression shape(QStringLiteral("^(.*?)\\s*\\(([^)]*)\\)$"));
  const QRegularExpressionMatch match = shape.match(nameFilter.trimmed());
  PortalFilter filter;
  filter.name = match.hasMatch() ? match.captured(1) : nameFilter;
  const QString globs = match.hasMatch() ? match.captured(2) : nameFilter;
  for (const QString& glob : globs.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    filter.patterns.append(PortalPattern{0, glob});
  return QVariant::fromValue(QList<PortalFilter>{filter});
}

// How the portal names the window its dialog belongs to.
QString portalParent(QWidget* parent) {
  QWidget* window = parent ? parent->window() : QApplication::activeWindow();
  // The "x11:" form needs an X11 window id, so on other platforms, or without a window, the text
  // is empty and names no parent. On X11, id 0x3a00007 becomes "x11:3a00007".
  if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return QString();
  return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

void openQtDialog(const platform::FileChooser::Request& request, QObject* context,
                  const platform::FileChooser::Answer& answer,
                  const platform::FileChooser::Shown& shown) {
  auto* dialog =
      new QFileDialog(request.parent, request.title, platform::FileChooser::startFolder());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(request.modality);
  dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog->setNameFilter(request.nameFilter);
  // A dialog left open would answer nobody.
  QObject::connect(context, &QObject::destroyed, dialog, [dialog] { delete dialog; });
  // finished reports acceptance and cancelling alike, so one handler covers both; with context as
  // the receiver, it does not run once context is gone.
  QObject::connect(dialog, &QFileDialog::finished, context, [dialog, answer](int result) {
    if (result != QDialog::Accepted) {
      answer(std::nullopt);
      return;
    }
    const QStringList paths = dialog->selectedFiles();
    platform::FileChooser::rememberChoice(paths);
    answer(paths);
  });
  dialog->show();
  if (shown) shown(dialog);
}

void openPortalDialog(const platform::FileChooser::Request& request, QObject* context,
                      const platform::FileChooser::Answer& answer,
                      const platform::FileChooser::Shown& shown) {
  QVariantMap options{
      {QStringLiteral("modal"), request.modality != Qt::NonModal},
      {QStringLiteral("multiple"), request.multiple},
      {QStringLiteral("filters"), portalFilters(request.nameFilter)},
      // A path of bytes, ending in a zero byte.
      {QStringLiteral("current_folder"),
       QFile::encodeName(platform::FileChooser::startFolder()) + QByteArray(1, '\0')},
  };
  QPointer<QObject> guard(context);
  QPointer<QWidget> parent(request.parent);
  platform::DesktopPortal::request(
      kChooserInterface, QStringLiteral("OpenFile"), {portalParent(request.parent), request.title},
      options, context,
      [guard, parent, request, answer, shown](const platform::DesktopPortal::Response& response) {
        if (response.code == -1) {
          // A portal that lists the chooser may still have no desktop behind it to show one.
          pictavo::logLine(QStringLiteral("⚠️ The desktop's file chooser did not open: ") +
                           response.error);
          // The copied request still holds the raw parent pointer from the time of the call; that
          // window may have gone since, so the guarded pointer, null in that case, replaces it.
          platform::FileChooser::Request again = request;
          again.parent = parent;
          if (guard) openQtDialog(again, guard, answer, shown);
          return;
        }
        // Codes 1 and 2 come from a request the portal accepted, so they count as no choice and
        // bring up no second dialog.
        if (response.code != 0) {
          answer(std::nullopt);
          return;
        }
        QStringList paths;
        for (const QString& uri : response.results.value(QStringLiteral("uris")).toStringList())
          if (const QUrl url(uri); url.isLocalFile()) paths << url.toLocalFile();
        platform::FileChooser::rememberChoice(paths);
        answer(paths);
      });
}

}  // namespace

namespace platform::FileChooser {

QString startFolder() {
  const QString remembered = QSettings().value(kFolderKey).toString();
  // The stored folder may have been removed since it was saved, so it is checked on each call.
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

void rememberChoice(const QStringList& paths) {
  if (paths.isEmpty()) return;
  QSettings().setValue(kFolderKey, QFileInfo(paths.first()).absolutePath());
}

void open(const Request& request, QObject* context, Answer answer, Shown shown) {
  // The portal's answer comes after open has returned. The parent is guarded because it can be
  // deleted in between; context is captured bare because offers runs the callback only while it
  // lives.
  QPointer<QWidget> parent(request.parent);
  DesktopPortal::offers(kChooserInterface, context,
                        [context, parent, request, answer, shown](bool portal) {
                          Request now = request;
                          now.parent = parent;  // nullptr when the window went meanwhile
                          if (portal)
                            openPortalDialog(now, context, answer, shown);
                          else
                            openQtDialog(now, context, answer, shown);
                        });
}

}  // namespace platform::FileChooser
