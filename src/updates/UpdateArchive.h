#pragma once

#include <QString>
#include <atomic>
#include <functional>

// The release archive: a .tar.gz that holds exactly one regular file, "pictavo".
namespace UpdateArchive {

inline constexpr qint64 kMaxBinaryBytes = 512ll * 1024 * 1024;
inline constexpr char kBinaryName[] = "pictavo";

// Unpacks the one binary into target (created exclusively, 0755, synced). Anything else in the
// archive (another name, "../pictavo", a link, a second entry, more than maxBytes) fails and
// leaves no target. Returns why it failed, or an empty string. Blocking: run it off the GUI
// thread; progress gets fractions of 1, cancel is polled between blocks.
QString extractBinary(const QString& archivePath, const QString& target,
                      const std::function<void(double)>& progress, const std::atomic<bool>& cancel,
                      qint64 maxBytes = kMaxBinaryBytes);

// Which libarchive to load at the first unpack (a file name or path; empty: the system's); tests
// name a missing one. Without it every unpack fails and says so.
void setArchiveLibrary(const QString& fileName);

}  // namespace UpdateArchive
