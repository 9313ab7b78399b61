#include "platform/KeyMonitor.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {
// The X11/Wayland (xkb) key code of the key in the X position of a US layout.
constexpr quint32 kPhysicalXScanCode = 53;

bool applicationIsActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
}  // namespace

KeyMonitor::KeyMonitor(NotificationCenter& notifications, QObject* parent)
    : QObject(parent), m_notifications(notifications), m_active(applicationIsActive) {}

KeyMonitor::~KeyMonitor() { remove(); }

void KeyMonitor::install() {
  if (m_installed || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  m_installed = true;
  pictavo::logLine(QStringLiteral("⌨️ Shortcut ⌘⇧X registered for floating panel"));
}

void KeyMonitor::remove() {
  if (!m_installed) return;
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  m_installed = false;
}

void KeyMonitor::setActivePredicate(std::function<bool()> active) {
  m_active = active ? std::move(active) : std::function<bool()>(applicationIsActive);
}

bool KeyMonitor::isToggleShortcut(const QKeyEvent& event) {
  // Synthetic events (tests, input methods) carry no scan code; then the key itself decides.
  const bool xKey = event.nativeScanCode() != 0 ? event.nativeScanCode() == kPhysicalXScanCode
                                                : event.key() == Qt::Key_X;
  if (!xKey) return false;
  const Qt::KeyboardModifiers mods = event.modifiers();
  if (!mods.testFlag(Qt::ControlModifier)) return false;
  if (!mods.testFlag(Qt::ShiftModifier)) return false;
  if (mods.testFlag(Qt::AltModifier)) return false;
  if (mods.testFlag(Qt::MetaModifier)) return false;
  return true;
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
    return QObject::eventFilter(watched, event);
  if (!m_active() || (m_enabled && !m_enabled())) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!isToggleShortcut(*key)) return false;

  if (type == QEvent::ShortcutOverride) {
    // Claiming the override keeps the shortcut map (menu items with the same keys) out of it;
    // the key press that follows is consumed below.
    key->accept();
    return true;
  }
  if (!key->isAutoRepeat()) {
    // Posted after the filter returns, on the main thread, like every notification.
    NotificationCenter* center = &m_notifications;
    QMetaObject::invokeMethod(
        center, [center] { center->post(toggleFloatingPanel); }, Qt::QueuedConnection);
    pictavo::logLine(QStringLiteral("⌨️ ⌘⇧X pressed - toggling floating panel"));
  }
  key->accept();
  return true;
}
