/*
 * Checks that Ctrl+Shift+X posts the floating panel notification once and is kept from the focused
 * widget, and that other presses go through. Each table row installs a monitor with its own
 * answers for active and enabled, shows a real window, and sends keys to one of its widgets. Three
 * witnesses then tell where the press went: a spy on the notification center, a recorder on the
 * widget and a spy on a window action with the same shortcut. Posts are queued, so events must be
 * processed before they are counted. Two more tests cover matching by key position and the removal
 * of the monitor.
 */
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/KeyMonitor.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

// Counts the presses of letter keys that reach the widget it watches (after the application's
// filters); QTest also presses the modifier keys themselves, which do not count.
class KeyRecorder : public QObject {
 public:
  int presses = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    // A press taken by a window shortcut arrives as no KeyPress at all, so the count stays 0 both
    // when the monitor swallows the key and when the action takes it.
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      // Relies on Qt's codes for A to Z being consecutive.
      if (key >= Qt::Key_A && key <= Qt::Key_Z) ++presses;
    }
    // Only watches: returning true would keep the key from the widget.
    return false;
  }
};

// A window with both kinds of text field, a plain focusable button and a window action bound to
// the same shortcut (as the Window menu's "Toggle Floating Panel" will be).
struct Window {
  // Declared first because the members below are created as its children; it also deletes them.
  QWidget window;
  QLineEdit* line = new QLineEdit(&window);
  QTextEdit* text = new QTextEdit(&window);
  QWidget* plain = new QWidget(&window);
  QAction* action = new QAction(&window);
  Window() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(line);
    layout->addWidget(text);
    layout->addWidget(plain);
    plain->setFocusPolicy(Qt::StrongFocus);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
    // Being the action's parent is not enough: its shortcut works only once the action is added to
    // a widget.
    window.addAction(action);
  }
  QWidget* widget(const QString& name) {
    if (name == "line") return line;
    if (name == "text") return text;
    // Any other name, "plain" in the tables, gives the widget without text input.
    return plain;
  }
};

int postedCount(const QSignalSpy& spy) {
  int n = 0;
  // The first argument of the signal is the notification's name; others posted to the same center
  // are not counted.
  for (const QList<QVariant>& args : spy)
    if (args.value(0).toString() == KeyMonitor::toggleFloatingPanel) ++n;
  return n;
}

}  // namespace

class KeyMonitorTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void pressesInTheWindow_data();
  void pressesInTheWindow();
  void physicalKeyPosition_data();
  void physicalKeyPosition();
  void removedMonitorLetsKeysThrough();
};

void KeyMonitorTest::pressesInTheWindow_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("autoRepeats");
  QTest::addColumn<QString>("focus");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("active");
  QTest::addColumn<int>("posted");
  QTest::addColumn<bool>("fieldSawKey");
  QTest::addColumn<bool>("actionFired");

  // The columns are plain ints, so the flags are cast here and turned back into modifiers in the
  // test.
  const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
  const int x = Qt::Key_X;
  // clang-format off
  QTest::newRow("ctrl+shift+x in a line edit") << x << ctrlShift << 0 << "line" << true << true << 1 << false << false;
  QTest::newRow("ctrl+shift+x in a text edit") << x << ctrlShift << 0 << "text" << true << true << 1 << false << false;
  QTest::newRow("ctrl+shift+x, no text field") << x << ctrlShift << 0 << "plain" << true << true << 1 << false << false;
  QTest::newRow("keypad flag does not matter") << x << (ctrlShift | int(Qt::KeypadModifier)) << 0 << "line" << true << true << 1 << false << false;
  // One press and three repeats still make one post, and the repeats must not reach the field
  // either.
  QTest::newRow("auto-repeat posts once") << x << ctrlShift << 3 << "line" << true << true << 1 << false << false;
  // An extra modifier matches neither the monitor nor the action, so the field gets the key.
  QTest::newRow("with alt") << x << (ctrlShift | int(Qt::AltModifier)) << 0 << "line" << true << true << 0 << true << false;
  QTest::newRow("with meta") << x << (ctrlShift | int(Qt::MetaModifier)) << 0 << "line" << true << true << 0 << true << false;
  QTest::newRow("ctrl+x") << x << int(Qt::ControlModifier) << 0 << "line" << true << true << 0 << true << false;
  QTest::newRow("shift+x") << x << int(Qt::ShiftModifier) << 0 << "text" << true << true << 0 << true << false;
  QTest::newRow("ctrl+shift+y") << int(Qt::Key_Y) << ctrlShift << 0 << "line" << true << true << 0 << true << false;
  // The monitor stands aside and the window's action takes the shortcut ahead of the field, so the
  // field sees nothing although nothing is posted.
  QTest::newRow("disabled by the shell") << x << ctrlShift << 0 << "line" << false << true << 0 << false << true;
  QTest::newRow("application inactive") << x << ctrlShift << 0 << "line" << true << false << 0 << false << true;
  // clang-format on
}

void KeyMonitorTest::pressesInTheWindow() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, autoRepeats);
  QFETCH(QString, focus);
  QFETCH(bool, enabled);
  QFETCH(bool, active);
  QFETCH(int, posted);
  QFETCH(bool, fieldSawKey);
  QFETCH(bool, actionFired);

  // Declared before the monitor, which is given a reference to it, and so destroyed after it.
  NotificationCenter center;
  QSignalSpy posts(&center, &NotificationCenter::posted);
  pictavo::LogCapture log;
  KeyMonitor monitor(center);
  // The row supplies the answer, so the inactive case can be tested while the window really has
  // the focus.
  monitor.setActivePredicate([active] { return active; });
  monitor.setEnabledPredicate([enabled] { return enabled; });
  monitor.install();

  Window w;
  QSignalSpy triggered(w.action, &QAction::triggered);
  w.window.show();
  w.window.activateWindow();
  // Focus and window shortcuts depend on an active window, so no key may be sent before this.
  QVERIFY(QTest::qWaitForWindowActive(&w.window));
  QWidget* target = w.widget(focus);
  target->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), target);
  KeyRecorder recorder;
  // Filters on the application run before those on a widget, so a press the monitor swallows is
  // never recorded here.
  target->installEventFilter(&recorder);

  const auto mods = Qt::KeyboardModifiers(modifiers);
  QTest::keyPress(target, Qt::Key(key), mods);
  for (int i = 0; i < autoRepeats; ++i) {
    // The last argument marks the press as an auto-repeat. It is sent straight to the widget, but
    // still passes the application's filters on the way.
    QKeyEvent repeat(QEvent::KeyPress, key, mods, QString(), true);
    QApplication::sendEvent(target, &repeat);
  }
  QTest::keyRelease(target, Qt::Key(key), mods);

  // The notification is queued: let it through, then make sure nothing more arrives.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  QCOMPARE(postedCount(posts), posted);
  QCOMPARE(recorder.presses > 0, fieldSawKey);
  QCOMPARE(!triggered.isEmpty(), actionFired);
  // The log gains one line for each post and none for a press that was let through or repeated.
  QCOMPARE(log.startingWith(QStringLiteral("⌨️ ⌘⇧X pressed")).size(), posted);
}

void KeyMonitorTest::physicalKeyPosition_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<quint32>("scanCode");
  QTest::addColumn<bool>("matches");
  // Without a scan code the letter decides; the rows below show that a given one takes precedence
  // over the letter.
  QTest::newRow("x key, no scan code") << int(Qt::Key_X) << 0u << true;
  QTest::newRow("x position, x letter") << int(Qt::Key_X) << 53u << true;
  // Another layout with a different letter on the X position still toggles ...
  QTest::newRow("x position, other letter") << int(Qt::Key_Q) << 53u << true;
  // ... and the letter X elsewhere does not.
  QTest::newRow("x letter elsewhere") << int(Qt::Key_X) << 46u << false;
}

void KeyMonitorTest::physicalKeyPosition() {
  QFETCH(int, key);
  QFETCH(quint32, scanCode);
  QFETCH(bool, matches);
  // The modifiers are always the right ones, so only the letter and the scan code can change the
  // outcome.
  const QKeyEvent event(QEvent::KeyPress, key, Qt::ControlModifier | Qt::ShiftModifier, scanCode, 0,
                        0);
  QCOMPARE(KeyMonitor::isToggleShortcut(event), matches);
}

void KeyMonitorTest::removedMonitorLetsKeysThrough() {
  NotificationCenter center;
  QSignalSpy posts(&center, &NotificationCenter::posted);
  pictavo::LogCapture log;
  QLineEdit field;
  {
    KeyMonitor monitor(center);
    // Answers active throughout, so that only the removal can explain why nothing is posted.
    monitor.setActivePredicate([] { return true; });
    monitor.install();
    QVERIFY(log.contains(QStringLiteral("⌨️ Shortcut ⌘⇧X registered for floating panel")));
    monitor.remove();
    QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    // Installed a second time so that the end of the block tests destruction without a call to
    // remove().
    monitor.install();
  }  // destroyed while installed: the filter goes with it
  // A filter left behind would be called on a destroyed object here, or would post.
  QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
  // Delivers anything queued, without which a count of 0 would prove nothing.
  QCoreApplication::processEvents();
  QCOMPARE(postedCount(posts), 0);
}

QTEST_MAIN(KeyMonitorTest)
#include "tst_keymonitor.moc"
