#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <array>
#include <optional>

#include "ThemeShots.h"
#include "ToastTestClock.h"
#include "platform/FileReveal.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "support/FakeFileManager.h"
#include "support/TestEnvironment.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"

using namespace std::chrono_literals;
using Timing = ToastController::Timing;
using OptionalPath = std::optional<QString>;

Q_DECLARE_METATYPE(ToastController::Timing)
Q_DECLARE_METATYPE(OptionalPath)

namespace {

// The desktop's opener (xdg-open) as the file reveal finds it on PATH: a script that notes each
// address it was given and exits with the given code, saying why on its error output as
// xdg-open does. PATH is restored when it goes.
class FakeOpener {
 public:
  explicit FakeOpener(int exitCode = 0) : m_path(qgetenv("PATH")) {
    QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
    script.open(QIODevice::WriteOnly);
    // What the opener's own process is: its open files and its stat line (session and group),
    // read by a child, so that no redirection of the script's own shows among them.
    script.write(
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n"
        "sh -c 'ls -l /proc/$PPID/fd > \"$1\"; cat /proc/$PPID/stat > \"$2\"' sh "
        "\"$(dirname \"$0\")/fds\" \"$(dirname \"$0\")/stat\"\n");
    if (exitCode != 0)
      script.write("echo 'xdg-open: no method available for opening '\"$1\" >&2\nexit " +
                   QByteArray::number(exitCode) + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_path);
  }
  ~FakeOpener() { qputenv("PATH", m_path); }
  // Only the fake's folder on PATH: no opener at all.
  void hideEveryOtherProgram() { qputenv("PATH", m_dir.path().toLocal8Bit() + "/none"); }
  QStringList opened() const { return lines(QStringLiteral("opened")); }
  // The last opener's process id, process group and session, from its stat line.
  std::optional<std::array<qint64, 3>> process() const {
    const QString stat = lines(QStringLiteral("stat")).value(0);
    const QStringList after = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(' ');
    if (after.size() < 4) return std::nullopt;
    return std::array<qint64, 3>{stat.section(' ', 0, 0).toLongLong(), after[2].toLongLong(),
                                 after[3].toLongLong()};
  }
  // Its open files, each as "fd -> target".
  QMap<int, QString> files() const {
    QMap<int, QString> files;
    for (const QString& line : lines(QStringLiteral("fds"))) {
      const QStringList link = line.split(QStringLiteral(" -> "));
      if (link.size() == 2) files.insert(link[0].section(' ', -1).toInt(), link[1]);
    }
    return files;
  }

 private:
  QStringList lines(const QString& name) const {
    QFile list(m_dir.filePath(name));
    if (!list.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir m_dir;
  QByteArray m_path;
};

// A screen with some content and a toast over it, on the test's clock, the application active.
struct Screen {
  explicit Screen(ToastTestClock& clock, Timing timing = Timing::Standard) : controller(timing) {
    clock.drive(controller);
    controller.setApplicationActive([] { return true; });
    window.setAutoFillBackground(true);
    window.resize(720, 260);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Generate"), &window));
    layout->addStretch();
    layout->addWidget(new QLabel(QStringLiteral("Results appear here"), &window));
    view = new ToastView(controller, &window);
  }
  bool show() {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
  }
  ToastController controller;
  QWidget window;
  ToastView* view;
};

void hover(QWidget* widget, bool entering) {
  if (entering) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
  }
}

}  // namespace

class TestToasts : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    QApplication::setPalette(SettingsManager::lightPalette());
  }

  // Each kind goes after its own delay; hiding drops the path and the error look, keeps the text.
  void goesAfterItsDelay_data() {
    QTest::addColumn<Timing>("timing");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("normal") << Timing::Standard << false << 1700;
    QTest::newRow("error") << Timing::Standard << true << 4000;
    QTest::newRow("fixed, normal") << Timing::Fixed << false << 1700;
    QTest::newRow("fixed, error") << Timing::Fixed << true << 1700;
  }
  void goesAfterItsDelay() {
    QFETCH(Timing, timing);
    QFETCH(bool, isError);
    QFETCH(int, delayMs);
    ToastTestClock clock;
    ToastController toast(timing);
    clock.drive(toast);
    toast.setApplicationActive([] { return true; });
    toast.showToast(QStringLiteral("Downloaded"), QStringLiteral("/tmp/a.png"), isError);
    QVERIFY(toast.isShowing());
    QCOMPARE(toast.isError(), isError);
    clock.advance(std::chrono::milliseconds(delayMs - 1));
    QVERIFY(toast.isShowing());
    clock.advance(1ms);
    QVERIFY(!toast.isShowing());
    QCOMPARE(toast.message(), QStringLiteral("Downloaded"));
    QVERIFY(!toast.downloadedFilePath());
    QVERIFY(!toast.isError());
  }

  // A new toast takes the place of the shown one and its own delay starts over.
  void newToastReplacesAndRestarts_data() {
    QTest::addColumn<bool>("firstIsError");
    QTest::addColumn<bool>("secondIsError");
    QTest::addColumn<int>("secondDelayMs");
    QTest::newRow("normal after normal") << false << false << 1700;
    QTest::newRow("normal after error") << true << false << 1700;
    QTest::newRow("error after normal") << false << true << 4000;
  }
  void newToastReplacesAndRestarts() {
    QFETCH(bool, firstIsError);
    QFETCH(bool, secondIsError);
    QFETCH(int, secondDelayMs);
    ToastTestClock clock;
    Screen screen(clock);
    QVERIFY(screen.show());
    screen.controller.showToast(QStringLiteral("Downloaded"), QStringLiteral("/tmp/a.png"),
                                firstIsError);
    clock.advance(1000ms);
    screen.controller.showToast(QStringLiteral("Copied URL"), std::nullopt, secondIsError);
    QCOMPARE(screen.controller.message(), QStringLiteral("Copied URL"));
    QVERIFY(!screen.controller.downloadedFilePath());
    QVERIFY(!screen.view->showInFolderButton()->isVisibleTo(screen.view));
    clock.advance(std::chrono::milliseconds(secondDelayMs - 1));
    QVERIFY(screen.controller.isShowing());
    clock.advance(1ms);
    QVERIFY(!screen.controller.isShowing());
  }

  // The pointer on the toast holds it; leaving gives it the normal delay, errors included.
  void hoverHoldsTheToast_data() {
    QTest::addColumn<Timing>("timing");
    QTest::addColumn<bool>("isError");
    QTest::newRow("normal") << Timing::Standard << false;
    QTest::newRow("error") << Timing::Standard << true;
    QTest::newRow("fixed") << Timing::Fixed << false;
  }
  void hoverHoldsTheToast() {
    QFETCH(Timing, timing);
    QFETCH(bool, isError);
    ToastTestClock clock;
    Screen screen(clock, timing);
    QVERIFY(screen.show());
    screen.controller.showToast(QStringLiteral("Something failed"), std::nullopt, isError);
    clock.advance(1000ms);
    hover(screen.view, true);
    QVERIFY(screen.controller.isHovered());
    clock.advance(9000ms);
    QVERIFY(screen.controller.isShowing());
    // A newer toast under the resting pointer stays too.
    screen.controller.showToast(QStringLiteral("Still here"), std::nullopt, isError);
    clock.advance(9000ms);
    QVERIFY(screen.controller.isShowing());
    hover(screen.view, false);
    clock.advance(1699ms);
    QVERIFY(screen.controller.isShowing());
    clock.advance(1ms);
    QVERIFY(!screen.controller.isShowing());
  }

  // Closed while the pointer rests on it: the next toast still goes by itself.
  void closedUnderThePointerTheNextStillGoes() {
    ToastTestClock clock;
    Screen screen(clock);
    QVERIFY(screen.show());
    screen.controller.showToast(QStringLiteral("Downloaded"), QStringLiteral("/tmp/a.png"));
    hover(screen.view, true);
    QTest::mouseClick(screen.view->closeButton(), Qt::LeftButton);
    QVERIFY(!screen.controller.isShowing());
    QVERIFY(!screen.controller.isDismissScheduled());
    screen.controller.showToast(QStringLiteral("Copied URL"));
    clock.advance(1700ms);
    QVERIFY(!screen.controller.isShowing());
  }

  // While the application is inactive only the latest toast is kept, shown on activation with
  // its full delay.
  void heldBackWhileInactive() {
    ToastTestClock clock;
    ToastController toast;
    clock.drive(toast);
    bool active = false;
    toast.setApplicationActive([&] { return active; });
    pictavo::LogCapture log;
    toast.showToast(QStringLiteral("First"));
    toast.showToast(QStringLiteral("Second"), QStringLiteral("/tmp/b.png"));
    toast.showToast(QStringLiteral("Failed"), QStringLiteral("/tmp/c.png"), true);
    QVERIFY(!toast.isShowing());
    QVERIFY(!toast.isDismissScheduled());
    QVERIFY(toast.hasPendingToast());
    QCOMPARE(log.startingWith(QStringLiteral("🔔 Toast queued (app inactive): ")),
             QStringList({QStringLiteral("🔔 Toast queued (app inactive): First"),
                          QStringLiteral("🔔 Toast queued (app inactive): Second"),
                          QStringLiteral("🔔 Toast queued (app inactive): Failed")}));
    clock.advance(10s);
    active = true;
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(toast.isShowing());
    QCOMPARE(toast.message(), QStringLiteral("Failed"));
    QVERIFY(toast.isError());
    QCOMPARE(toast.downloadedFilePath(), OptionalPath(QStringLiteral("/tmp/c.png")));
    QVERIFY(log.contains(QStringLiteral("🔔 Showing pending toast: Failed")));
    QVERIFY(!toast.hasPendingToast());
    clock.advance(3999ms);
    QVERIFY(toast.isShowing());
    clock.advance(1ms);
    QVERIFY(!toast.isShowing());
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(log.contains(QStringLiteral("🔔 No pending toast")));
    QVERIFY(!toast.isShowing());
  }

  // The modal's toast shows at once whatever the application's state, and logs nothing.
  void fixedShowsWhileInactive() {
    ToastTestClock clock;
    ToastController toast(Timing::Fixed);
    clock.drive(toast);
    toast.setApplicationActive([] { return false; });
    pictavo::LogCapture log;
    toast.showToast(QStringLiteral("Downloaded"), QStringLiteral("/tmp/a.png"));
    QVERIFY(toast.isShowing());
    QVERIFY(!toast.hasPendingToast());
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(log.startingWith(QStringLiteral("🔔")).isEmpty());
  }

  // "Show in Folder" only on a normal toast with a file path, the empty path included.
  void showInFolderOnlyOnNormalToastsWithAFile_data() {
    QTest::addColumn<Timing>("timing");
    QTest::addColumn<OptionalPath>("filePath");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<bool>("offered");
    const OptionalPath file = QStringLiteral("/tmp/Pictavo_2026.png");
    QTest::newRow("normal with a file") << Timing::Standard << file << false << true;
    QTest::newRow("error with a file") << Timing::Standard << file << true << false;
    QTest::newRow("normal without a file") << Timing::Standard << OptionalPath() << false << false;
    QTest::newRow("empty path") << Timing::Fixed << OptionalPath(QString()) << false << true;
    QTest::newRow("fixed error with a file") << Timing::Fixed << file << true << false;
  }
  void showInFolderOnlyOnNormalToastsWithAFile() {
    QFETCH(Timing, timing);
    QFETCH(OptionalPath, filePath);
    QFETCH(bool, isError);
    QFETCH(bool, offered);
    ToastTestClock clock;
    Screen screen(clock, timing);
    QVERIFY(screen.show());
    screen.controller.showToast(QStringLiteral("Downloaded"), filePath, isError);
    QVERIFY(screen.view->isVisible());
    QCOMPARE(screen.view->showInFolderButton()->isVisibleTo(screen.view), offered);
    QVERIFY(screen.view->closeButton()->isVisibleTo(screen.view));
  }

  // The toast sits centred 60 below the parent's top, follows its width, stays above siblings
  // made later, and a long message wraps inside the parent instead of running past its sides.
  void placedOverItsParent() {
    ToastTestClock clock;
    Screen screen(clock);
    QVERIFY(screen.show());
    screen.controller.showToast(QStringLiteral("Downloaded"), QStringLiteral("/tmp/a.png"));
    QVERIFY(waitUntil([&] { return screen.view->presence() == 1.0; }));
    QRect at = screen.view->geometry();
    QCOMPARE(at.top(), 60);
    QVERIFY(qAbs(at.center().x() - screen.window.width() / 2) <= 1);
    const int oneLine = at.height();

    auto* later = new QLabel(QStringLiteral("made later"), &screen.window);
    later->setGeometry(0, 0, screen.window.width(), 200);
    later->show();
    QVERIFY(waitUntil([&] { return screen.window.children().last() == screen.view; }));
    QWidget* top = screen.window.childAt(screen.view->geometry().center());
    QVERIFY(top == screen.view || screen.view->isAncestorOf(top));

    screen.controller.showToast(QString(40, QLatin1Char('x')) +
                                QStringLiteral(" The image could not be saved because the "
                                               "Downloads folder is full; free some space."));
    screen.window.resize(360, 300);
    QVERIFY(waitUntil([&] { return screen.view->geometry() == screen.view->restingGeometry(); }));
    at = screen.view->geometry();
    QVERIFY(at.left() >= 16 && at.right() <= screen.window.width() - 16);
    QVERIFY(at.height() > oneLine);
    QVERIFY(qAbs(at.center().x() - screen.window.width() / 2) <= 1);
  }

  // A message of any length stays inside the parent: the last line that fits is elided.
  void hugeMessageStaysInside() {
    ToastTestClock clock;
    Screen screen(clock);
    QVERIFY(screen.show());
    QString huge;
    for (int i = 0; i < 400; ++i) huge += QStringLiteral("failure ");
    screen.controller.showToast(huge, std::nullopt, true);
    const QRect at = screen.view->restingGeometry();
    QVERIFY(at.bottom() <= screen.window.height() - 16);
    QVERIFY(at.width() <= screen.window.width() - 32);
  }

  // Show in Folder asks the file manager on the bus to show the file's URI, then closes.
  void showInFolderAsksTheFileManager() {
    FakeFileManager fileManager;
    QVERIFY(fileManager.registerOnSessionBus());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Pictavo 2026 ü.png"));
    ToastTestClock clock;
    Screen screen(clock);
    QVERIFY(screen.show());
    FakeOpener opener;
    pictavo::LogCapture log;
    screen.controller.showToast(QStringLiteral("Downloaded"), path);
    QTest::mouseClick(screen.view->showInFolderButton(), Qt::LeftButton);
    QVERIFY(!screen.controller.isShowing());
    QVERIFY(waitUntil([&] { return !fileManager.shown.isEmpty(); }));
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QVERIFY(uri.contains(QStringLiteral("Pictavo%202026%20%C3%BC.png")));
    QCOMPARE(fileManager.shown, QList<QStringList>({QStringList{uri}}));
    QCOMPARE(fileManager.startupIds, QStringList({QString()}));
    // The file manager answered, so no folder opens as well, and nothing is wrong.
    QVERIFY(waitUntil(
        [&] { return log.contains(QStringLiteral("📂 Shown in the file manager: ") + path); }));
    QVERIFY(opener.opened().isEmpty());
    QVERIFY(!screen.controller.isShowing());
    fileManager.unregister();
  }

  // When the file manager is missing or answers with an error, the desktop's opener opens the
  // folder that holds the file (the file need not exist any more); when the opener fails too,
  // or there is none, an error toast says so. An empty path opens nothing and says so too.
  void showInFolderFallsBackToTheFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileManager");  // "" none, else the D-Bus error it answers with
    QTest::addColumn<int>("openerExit");       // -1: no opener on PATH
    QTest::addColumn<bool>("opensFolder");     // the opener was asked for the folder
    QTest::addColumn<bool>("shown");
    const QString failed = QStringLiteral("org.freedesktop.DBus.Error.Failed");
    QTest::newRow("no file manager") << "Pictavo_2026.png"
                                     << "" << 0 << true << true;
    QTest::newRow("the file manager fails") << "Pictavo_2026.png" << failed << 0 << true << true;
    QTest::newRow("the opener fails") << "Pictavo_2026.png"
                                      << "" << 4 << true << false;
    QTest::newRow("both fail") << "Pictavo_2026.png" << failed << 3 << true << false;
    QTest::newRow("no opener") << "Pictavo_2026.png"
                               << "" << -1 << false << false;
    QTest::newRow("no path") << ""
                             << "" << 0 << false << false;
  }
  void showInFolderFallsBackToTheFolder() {
    QFETCH(QString, name);
    QFETCH(QString, fileManager);
    QFETCH(int, openerExit);
    QFETCH(bool, opensFolder);
    QFETCH(bool, shown);
    FakeFileManager manager;
    manager.failWith = fileManager;
    if (!fileManager.isEmpty()) QVERIFY(manager.registerOnSessionBus());
    QTemporaryDir dir;
    FakeOpener opener(qMax(0, openerExit));
    if (openerExit < 0) opener.hideEveryOtherProgram();
    ToastTestClock clock;
    Screen screen(clock);
    QVERIFY(screen.show());
    pictavo::LogCapture log;
    screen.controller.showToast(QStringLiteral("Downloaded"),
                                name.isEmpty() ? QString() : dir.filePath(name));
    QTest::mouseClick(screen.view->showInFolderButton(), Qt::LeftButton);
    const QString couldNot = QStringLiteral("❌ Could not open the folder: ");
    const QString opened = QStringLiteral("📂 Folder opened: ");
    if (name.isEmpty()) {
      QVERIFY(log.contains(QStringLiteral("⚠️ No file to show in its folder")));
    } else {
      QVERIFY(waitUntil([&] {
        return !log.startingWith(couldNot).isEmpty() || !log.startingWith(opened).isEmpty();
      }));
      QCOMPARE(log.startingWith(QStringLiteral("⚠️ No file manager showed the file")).size(),
               1);
      QCOMPARE(log.startingWith(opened), shown ? QStringList{opened + dir.path()} : QStringList{});
      QCOMPARE(log.startingWith(couldNot).size(), shown ? 0 : 1);
    }
    if (!fileManager.isEmpty()) QCOMPARE(manager.shown.size(), 1);
    QCOMPARE(opener.opened(),
             opensFolder ? QStringList{QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded)}
                         : QStringList{});
    // Said at once, in the app's words, as an error; nothing said when the folder opened.
    QCOMPARE(screen.controller.isShowing(), !shown);
    if (!shown) {
      QCOMPARE(screen.controller.message(), QStringLiteral("Could not open the folder"));
      QVERIFY(screen.controller.isError());
    }
    if (openerExit > 0)
      QVERIFY2(log.startingWith(couldNot).first().contains(
                   QStringLiteral("xdg-open exited with %1").arg(openerExit)),
               qPrintable(log.startingWith(couldNot).first()));
  }

  // The opener is a process of its own: it leads a session of its own (no signal for the app's
  // terminal or group reaches it) and holds no stream of the app's, so the file manager it may
  // run in the foreground lives on, and can write, once the app has quit.
  void theOpenerRunsDetached() {
    QTemporaryDir dir;
    FakeOpener opener;
    ToastTestClock clock;
    Screen screen(clock);
    QVERIFY(screen.show());
    pictavo::LogCapture log;
    screen.controller.showToast(QStringLiteral("Downloaded"), dir.filePath("Pictavo_2026.png"));
    QTest::mouseClick(screen.view->showInFolderButton(), Qt::LeftButton);
    QVERIFY(waitUntil(
        [&] { return !log.startingWith(QStringLiteral("📂 Folder opened: ")).isEmpty(); }));
    const auto process = opener.process();
    QVERIFY(process);
    const auto [pid, group, session] = *process;
    QCOMPARE(session, pid);
    QCOMPARE(group, pid);
    QVERIFY(session != ::getsid(0));
    const QMap<int, QString> files = opener.files();
    for (int fd : {0, 1, 2}) QCOMPARE(files.value(fd), QStringLiteral("/dev/null"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
      QVERIFY2(!it.value().startsWith(QLatin1String("pipe:")) &&
                   !it.value().startsWith(QLatin1String("socket:")),
               qPrintable(QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value())));
  }

  // Screenshots of both kinds over a screen, and of a long message wrapped in a narrow one, in
  // light and dark and after a live switch.
  void shots_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<int>("width");
    QTest::newRow("downloaded") << QStringLiteral("downloaded") << QStringLiteral("Downloaded")
                                << false << 720;
    QTest::newRow("error") << QStringLiteral("error")
                           << QStringLiteral("Some images failed. 4 credits refunded.") << true
                           << 720;
    QTest::newRow("long") << QStringLiteral("long")
                          << QStringLiteral(
                                 "The image could not be saved: the Downloads folder "
                                 "is not writable. Choose another folder and retry.")
                          << false << 380;
  }
  void shots() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(bool, isError);
    QFETCH(int, width);
    ToastTestClock clock;
    Screen screen(clock);
    screen.window.resize(width, screen.window.height());
    auto& settings = m_env.context().service<SettingsManager>();
    settings.setAppTheme(AppTheme::light);
    QApplication::setPalette(SettingsManager::lightPalette());
    QVERIFY(screen.show());
    screen.controller.showToast(message, QStringLiteral("/tmp/x.png"), isError);
    // Once it has come in: a shot of its way in would be two grabs alike as well.
    QVERIFY(waitUntil([&] { return screen.view->presence() == 1.0; }));
    const QString fault = themeshots::lightDarkLight(settings, screen.window,
                                                     QStringLiteral("pictavo-toast-") + name);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(screen.controller.isShowing());
  }

 private:
  TestEnvironment m_env;
};

QTEST_MAIN(TestToasts)
#include "tst_toasts.moc"
