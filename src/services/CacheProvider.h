#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// One clearable cache as the registry sees it. The registrant's callables hold their cache
// weakly: once the cache is gone they do nothing and report 0 bytes. `clearDisk` may run on a
// worker thread: it touches the cache's files only, never its objects.
struct CacheProvider {
  QString name;
  std::function<void()> clearMemory;
  std::function<void()> clearDisk;
  std::function<qint64()> getDiskSize;
};
