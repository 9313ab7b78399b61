#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <optional>

// A small tmpfs of the test's own, for writes that meet a full disk. Prepare its files first,
// then fill() it to the last byte. Mounting needs privileges that CI may not grant: when
// isMounted() is false, QSKIP with skipReason().
class FullDisk {
 public:
  // Mounted on a temporary folder, or over an existing folder (hidden until it is unmounted),
  // with room for sizeBytes.
  explicit FullDisk(const QString& mountPoint = QString(), qint64 sizeBytes = 512 * 1024);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool isMounted() const { return m_mounted; }
  QString skipReason() const { return m_skipReason; }
  QString path() const { return m_path; }

  // Takes every free block but leaveFree bytes (whole pages); false when the disk did not fill.
  bool fill(qint64 leaveFree = 0);
  // Gives the blocks back.
  void free();

 private:
  std::optional<QTemporaryDir> m_dir;  // when mounted on a folder of its own
  QString m_path;
  bool m_mounted = false;
  QString m_skipReason;
};

// For tests: writes whose path it accepts fail while it lives.
class InjectedWriteFailure {
 public:
  explicit InjectedWriteFailure(std::function<bool(const QString& path)> failsFor);
  ~InjectedWriteFailure();
  InjectedWriteFailure(const InjectedWriteFailure&) = delete;
  InjectedWriteFailure& operator=(const InjectedWriteFailure&) = delete;
};
