/*
 * Mounts a size-limited tmpfs and fills it by appending zeros to one file until the kernel reports
 * no space. The constructor ends with either a mount or a skip reason, and fill() and the
 * destructor act only on a mount. The write-failure class needs no disk: it hands its predicate to
 * the platform layer and replaces it with an empty one when it ends.
 */
#include "support/FullDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/AtomicWrite.h"

namespace {
const char* const kFiller = "/.filler";
}

FullDisk::FullDisk(const QString& mountPoint, qint64 sizeBytes) : m_path(mountPoint) {
  if (m_path.isEmpty()) {
    m_dir.emplace();
    if (m_dir->isValid()) m_path = m_dir->path();
  }
  if (m_path.isEmpty()) {
    m_skipReason = QStringLiteral("no temporary folder");
    return;
  }
  const QByteArray target = QFile::encodeName(m_path);
  // Room for the small files a test prepares; no more, so that filling is quick.
  const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0700";
  if (::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) !=
      0) {
    m_skipReason = QStringLiteral("cannot mount a tmpfs here: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  m_mounted = true;
}

FullDisk::~FullDisk() {
  // Detaching works even while files are still open there. It runs before m_dir is destroyed, so
  // the temporary folder is uncovered when it gets removed.
  if (m_mounted) ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool FullDisk::fill(qint64 leaveFree) {
  if (!m_mounted) return false;
  const int fd =
      ::open(QFile::encodeName(m_path + kFiller).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  static const char block[4096] = {};
  bool full = false;
  // Whole blocks first, then single bytes for whatever part of one is left.
  for (size_t size : {sizeof block, size_t(1)}) {
    // The cap ends the loop on a disk that never fills: 2^20 blocks of 4096 bytes are 4 GiB.
    for (int i = 0; i < 1 << 20; ++i) {
      if (::write(fd, block, size) < 0) {
        // Only ENOSPC counts as full, and the single-byte pass has the last word.
        full = errno == ENOSPC;
        break;
      }
    }
  }
  if (full && leaveFree > 0) {
    // Shrinking the filler frees its tail: at 512000 bytes with leaveFree 4096, it is cut to
    // 507904.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    full = size >= leaveFree && ::ftruncate(fd, size - leaveFree) == 0;
  }
  ::close(fd);
  return full;
}

void FullDisk::free() { QFile::remove(m_path + kFiller); }

InjectedWriteFailure::InjectedWriteFailure(std::function<bool(const QString& path)> failsFor) {
  platform::setWriteFailureForTests(std::move(failsFor));
}

InjectedWriteFailure::~InjectedWriteFailure() { platform::setWriteFailureForTests({}); }
