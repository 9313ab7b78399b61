/*
 * Tracks the application's top-level windows and reacts to launch, reopen, incoming URLs and exit.
 * Each focus change moves the focused window to the head of an activation list, which
 * frontWindow() reads to choose the window raised when URLs arrive. normalWindows() filters Qt's
 * top-level widgets and mainWindows() narrows the result by object name, so reopening and closing
 * extras touch main windows alone.
 */
#include "app/AppDelegate.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "context/AppContext.h"
#include "platform/Browser.h"
#include "platform/KeyMonitor.h"
#include "platform/Log.h"
#include "services/AuthManager.h"
#include "views/common/WindowBridges.h"

AppDelegate::AppDelegate(AppContext& ctx, QObject* parent)
    : QObject(parent),
      m_ctx(ctx),
      m_localMonitor(std::make_unique<KeyMonitor>(ctx.notifications())) {
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
    // Focus leaving the application arrives as null; the order is kept, so frontWindow() still
    // knows the last window used.
    if (!focused) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowHandle() != focused) continue;
      m_activationOrder.removeAll(w);
      m_activationOrder.prepend(w);
      break;
    }
    // A QPointer to a destroyed widget reads as null, so this keeps dead entries from piling up.
    m_activationOrder.removeAll(nullptr);
  });
}

AppDelegate::~AppDelegate() { applicationWillTerminate(); }

void AppDelegate::setToggleEnabledPredicate(std::function<bool()> enabled) {
  m_localMonitor->setEnabledPredicate(std::move(enabled));
}

QList<QWidget*> AppDelegate::normalWindows(bool visibleOnly) {
  QList<QWidget*> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isWindow() || (visibleOnly && !w->isVisible())) continue;
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window) continue;  // panels (Qt::Tool), popups, dialogs
    // An always-on-top window can still have type Qt::Window, so the type test alone would let it
    // through.
    if (w->windowFlags() & Qt::WindowStaysOnTopHint) continue;
    windows.append(w);
  }
  return windows;
}

void AppDelegate::applicationDidFinishLaunching() {
  if (QWidget* first = normalWindows(true).value(0)) first->activateWindow();
  // With this as the context object, the call is dropped if the delegate is destroyed within the
  // 500 ms.
  QTimer::singleShot(500, this, &AppDelegate::closeExtraWindows);
  if (!m_localMonitor->isInstalled()) m_localMonitor->install();
}

QList<QWidget*> AppDelegate::mainWindows(bool visibleOnly) {
  QList<QWidget*> windows;
  for (QWidget* w : normalWindows(visibleOnly))
    if (w->objectName() == QStringLiteral("main")) windows.append(w);
  return windows;
}

void AppDelegate::closeExtraWindows() {
  const QList<QWidget*> windows = mainWindows(true);
  if (windows.size() < 2) return;
  pictavo::logLine(QStringLiteral("⚠️ Found ") + QString::number(windows.size()) +
                   QStringLiteral(" windows, closing ") + QString::number(windows.size() - 1) +
                   QStringLiteral(" extras"));
  for (int i = 1; i < windows.size(); ++i) windows[i]->close();
}

bool AppDelegate::handleReopen() {
  // The main window, not whichever other window (settings) happens to be open: a reopen is
  // for the main window, made again by the caller when there is none.
  const QList<QWidget*> windows = mainWindows(false);
  // Hidden windows count here, so a main window that was hidden is brought back instead of a
  // second one being made.
  if (windows.isEmpty()) return true;
  QWidget* window = windows.first();
  bringWindowForward(window);
  // Nothing in the window keeps focus.
  if (QWidget* focused = window->focusWidget()) focused->clearFocus();
  return false;
}

void AppDelegate::handleOpenURLs(const QList<QUrl>& urls) {
  QStringList shown;
  for (const QUrl& url : urls) shown.append(platform::Browser::loggableAddress(url));
  pictavo::logLine(QStringLiteral("📲 AppDelegate received URLs: [") +
                   shown.join(QStringLiteral(", ")) + QStringLiteral("]"));
  if (QWidget* window = frontWindow()) {
    window->raise();
    window->activateWindow();
  }
  // One queued call per URL, in order.
  for (const QUrl& url : urls)
    QMetaObject::invokeMethod(
        this, [this, url] { m_ctx.service<AuthManager>().handleURL(url); }, Qt::QueuedConnection);
}

QWidget* AppDelegate::frontWindow() const {
  const QList<QWidget*> visible = normalWindows(true);
  // The list also records dialogs and panels, so an entry counts only if it is among the visible
  // normal windows.
  for (const QPointer<QWidget>& w : m_activationOrder)
    if (w && visible.contains(w.data())) return w;
  return visible.value(0);
}

void AppDelegate::applicationWillTerminate() {
  // The destructor runs this too, so the monitor is removed only while installed.
  if (m_localMonitor && m_localMonitor->isInstalled()) m_localMonitor->remove();
}
