#pragma once

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>

// The desktop's file manager as it answers on the session bus: it keeps what it was asked.
// Leaves the bus when it goes, so a failed test never hands it on to the next one.
class FakeFileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  ~FakeFileManager() override;

  // Takes the file manager's name and path on the session bus; false without a bus or when
  // taken.
  bool registerOnSessionBus();
  void unregister();

  QList<QStringList> shown;
  QStringList startupIds;
  // Answers ShowItems with this D-Bus error (after noting the call) when set.
  QString failWith;

 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString& startupId);

 private:
  bool m_registered = false;
};
