#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <functional>
#include <optional>

namespace platform {

// Replaces the file at path with bytes in one step: the bytes go to a temporary file beside it,
// which is flushed, synced and checked before it is renamed into place. On any failure the
// temporary file is removed and the old file, if any, stays as it was. Qt 6.4's QSaveFile alone
// commits an empty file when a buffered write hits a full disk, so every write goes through here.
// permissions, when given, apply before the first byte is written, so the file never exists
// with wider ones. Returns the reason for a failure ("No space left on device"), or nothing.
// Safe on any thread; the parent folder must exist.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           QFileDevice::Permissions permissions = {});

// The last step of every file write: fsync of fd, whose bytes went out for path. Returns the
// reason for a failure, or nothing; the injected failure below shows here.
std::optional<QString> syncWrittenFile(int fd, const QString& path);

// Whether the disk that holds path (or would hold it, for a path not made yet) has no room left
// for another block or file (or for neededBytes), as a write that failed with "No space left on
// device" met. A path that an injected failure accepts counts as full.
bool isDiskFull(const QString& path, qint64 neededBytes = 0);

// For tests: while set, every write whose path it accepts fails after its bytes went out, as on a
// full disk. An empty function ends it.
void setWriteFailureForTests(std::function<bool(const QString& path)> failsFor);

}  // namespace platform
