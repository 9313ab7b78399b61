#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>

#include "context/AppContext.h"
#include "services/CacheProvider.h"

// The registry of every cache the user may clear from the settings window. It owns no cache;
// names are unique and the first registration of a name wins.
class CacheManager : public QObject {
  Q_OBJECT
 public:
  explicit CacheManager(AppContext& ctx);
  static CacheManager& shared() { return AppContext::current().service<CacheManager>(); }

  // `register` in the model; that word is reserved in C++.
  void registerProvider(const CacheProvider& provider);
  // Clears memory then disk of each provider, in registration order; returns when all are done.
  void clearAll();
  // Clears every provider's memory at once, then their disks in registration order on the
  // thread pool; `done` runs on the main thread afterwards, and not at all once `context` is
  // gone. Main thread only.
  void clearAllInBackground(QObject* context, std::function<void()> done);
  qint64 totalDiskSize() const;
  // "%.0f KB" below one megabyte, else "%.1f MB" (units of 1024, point as separator).
  QString formattedTotalSize() const;
  static QString formatSize(qint64 bytes);

 private:
  QList<CacheProvider> snapshot() const;

  QList<CacheProvider> m_providers;
  mutable QMutex m_lock;
};
