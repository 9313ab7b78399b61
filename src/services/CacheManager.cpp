#include "services/CacheManager.h"


#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"

CacheManager::CacheManager(AppContext&) {}

void CacheManager::registerProvider(const CacheProvider& provider) {
  QMutexLocker locker(&m_lock);
  for (const auto& p : m_providers)
    if (p.name == provider.name) return;
  m_providers.append(provider);
  pictavo::logLine(QStringLiteral("📦 CacheManager: Registered '") + provider.name +
                   QLatin1Char('\''));
}

QList<CacheProvider> CacheManager::snapshot() const {
  // Providers run outside the lock so that they may use the registry themselves.
  QMutexLocker locker(&m_lock);
  return m_providers;
}

namespace {
const QString kClearing = QStringLiteral("🗑️ CacheManager: Clearing all caches...");
const QString kCleared = QStringLiteral("🗑️ CacheManager: All caches cleared");

void clearDiskAndReport(const CacheProvider& provider) {
  if (provider.clearDisk) provider.clearDisk();
  pictavo::logLine(QStringLiteral("   ✅ Cleared: ") + provider.name);
}
}  // namespace

void CacheManager::clearAll() {
  const auto providers = snapshot();
  pictavo::logLine(kClearing);
  for (const auto& p : providers) {
    if (p.clearMemory) p.clearMemory();
    clearDiskAndReport(p);
  }
  pictavo::logLine(kCleared);
}

void CacheManager::clearAllInBackground(QObject* context, std::function<void()> done) {
  const auto providers = snapshot();
  pictavo::logLine(kClearing);
  // Memory is quick and belongs to the main thread; deleting the folders may take long, so it
  // runs on the pool and touches nothing but the files.
  for (const auto& p : providers)
    if (p.clearMemory) p.clearMemory();
  // The answer comes later, never inside this call, and not at all once the context is gone.
  pictavo::runInBackground(
      platform::WorkPools::files(), context,
      [providers] {
        for (const auto& p : providers) clearDiskAndReport(p);
        pictavo::logLine(kCleared);
      },
      [done] {
        if (done) done();
      });
}

qint64 CacheManager::totalDiskSize() const {
  qint64 total = 0;
  for (const auto& p : snapshot())
    if (p.getDiskSize) total += p.getDiskSize();
  return total;
}

QString CacheManager::formattedTotalSize() const { return formatSize(totalDiskSize()); }

QString CacheManager::formatSize(qint64 bytes) {
  const double kilobytes = double(bytes) / 1024.0;
  const double megabytes = kilobytes / 1024.0;
  // asprintf formats in the C locale: a point, whatever the user's locale.
  if (megabytes < 1.0) return QString::asprintf("%.0f KB", kilobytes);
  return QString::asprintf("%.1f MB", megabytes);
}
