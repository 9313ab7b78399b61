#pragma once

#include <QObject>
#include <functional>

class AppContext;

// The observable screen-capture permission. Both flags start false and creation does nothing
// else; callers may set hasPermission themselves after a check of their own.
class ScreenCaptureService : public QObject {
  Q_OBJECT
  Q_PROPERTY(
      bool hasPermission READ hasPermission WRITE setHasPermission NOTIFY hasPermissionChanged)
  Q_PROPERTY(bool isCapturing READ isCapturing WRITE setIsCapturing NOTIFY isCapturingChanged)

 public:
  explicit ScreenCaptureService(QObject* parent = nullptr);
  // The application's own instance.
  explicit ScreenCaptureService(AppContext& ctx);

  bool hasPermission() const { return m_hasPermission; }
  bool isCapturing() const { return m_isCapturing; }
  void setHasPermission(bool granted);
  void setIsCapturing(bool capturing);

  // Checks, then asks; `done` gets the outcome later on the main thread (never inside this
  // call), and not at all when the service is gone by then.
  void requestPermission(std::function<void(bool)> done);

 Q_SIGNALS:
  void hasPermissionChanged(bool granted);
  void isCapturingChanged(bool capturing);

 private:
  bool m_hasPermission = false;
  bool m_isCapturing = false;
};
