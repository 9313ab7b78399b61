#pragma once

#include <QString>
#include <QTemporaryDir>

// A small tmpfs of the test's own, for writes that meet a full disk. Prepare its files first,
// then fill() it to the last byte. Mounting needs privileges that CI may not grant: when
// isMounted() is false, QSKIP with skipReason().
class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool isMounted() const { return m_mounted; }
  QString skipReason() const { return m_skipReason; }
  QString path() const { return m_dir.path(); }

  // Takes every free block; false when the disk did not fill.
  bool fill();
  // Gives the blocks back.
  void free();

 private:
  QTemporaryDir m_dir;
  bool m_mounted = false;
  QString m_skipReason;
};
