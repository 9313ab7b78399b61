/*
 * Keeps two observable flags and runs the permission request: the setters signal only on a real
 * change, and requestPermission passes what it learns through the permission setter.
 */
#include "services/ScreenCaptureService.h"

#include <QTimer>

#include "platform/ScreenCapturePermission.h"
#include "context/AppContext.h"

namespace permission = platform::ScreenCapturePermission;

ScreenCaptureService::ScreenCaptureService(QObject* parent) : QObject(parent) {}

ScreenCaptureService::ScreenCaptureService(AppContext&) : QObject(nullptr) {}

void ScreenCaptureService::setHasPermission(bool granted) {
  if (m_hasPermission == granted) return;
  m_hasPermission = granted;
  Q_EMIT hasPermissionChanged(granted);
}

void ScreenCaptureService::setIsCapturing(bool capturing) {
  if (m_isCapturing == capturing) return;
  m_isCapturing = capturing;
  Q_EMIT isCapturingChanged(capturing);
}

void ScreenCaptureService::requestPermission(std::function<void(bool)> done) {
  QTimer::singleShot(0, this, [this, done = std::move(done)] {
    // A negative check is published too, so a grant that has since been withdrawn clears the flag
    // before request() runs.
    setHasPermission(permission::preflight());
    bool granted = m_hasPermission;
    if (!granted) {
      granted = permission::request();
      if (granted) setHasPermission(true);
    }
    if (done) done(granted);
  });
}
