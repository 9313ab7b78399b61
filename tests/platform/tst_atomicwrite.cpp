/*
 * Checks that writeFileAtomically either puts the new content in place whole or leaves the folder
 * as it was. The function returns an empty optional on success and an error text on failure.
 * Failures come from a really full disk, where one can be mounted, or from an injected hook that
 * refuses a chosen path. The hook is global state, so it is reset after each test.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/AtomicWrite.h"
#include "support/FullDisk.h"

namespace {

QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Hidden files are included so that a leftover temporary file with a leading dot would show up
// too.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class AtomicWriteTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Qt Test runs this after each data row, even when a check has returned early, so an injected
  // failure cannot leak into the next one.
  void cleanup() { platform::setWriteFailureForTests({}); }
  void failedWritesKeepTheOldFile_data();
  void failedWritesKeepTheOldFile();
  void writesReplacesAndRestricts();
  void reportsAMissingFolder();
};

void AtomicWriteTest::failedWritesKeepTheOldFile_data() {
  QTest::addColumn<bool>("fullDisk");
  QTest::addColumn<QByteArray>("old");
  QTest::addColumn<QByteArray>("bytes");
  const QByteArray list = "[Default Applications]\ntext/html=firefox.desktop\n# mine\n";
  const QByteArray small(32, 'k');
  // Larger than Qt's write buffer: the failure shows at the write, not at the flush.
  const QByteArray large(256 * 1024, 'x');
  // An empty old value means that no file exists before the write.
  QTest::newRow("full disk, new file") << true << QByteArray() << small;
  QTest::newRow("full disk, replacing a file") << true << list << small;
  QTest::newRow("full disk, a large write") << true << list << large;
  QTest::newRow("injected, new file") << false << QByteArray() << small;
  QTest::newRow("injected, replacing a file") << false << list << small;
}

void AtomicWriteTest::failedWritesKeepTheOldFile() {
  QFETCH(bool, fullDisk);
  QFETCH(QByteArray, old);
  QFETCH(QByteArray, bytes);
  FullDisk disk;
  QTemporaryDir plain;
  // The injected rows need no mounted disk, so they still run where the full-disk rows are
  // skipped.
  if (fullDisk && !disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
  const QString folder = (fullDisk ? disk.path() : plain.path()) + "/data";
  QVERIFY(QDir().mkpath(folder));
  const QString path = folder + "/file";
  // The old file and the folder listing must be in place before the disk is filled, as there is no
  // room to create them afterwards.
  if (!old.isEmpty()) QVERIFY(writeBytes(path, old));
  const QStringList before = entries(folder);
  if (fullDisk)
    QVERIFY(disk.fill());
  else
    platform::setWriteFailureForTests([path](const QString& p) { return p == path; });

  const auto error = platform::writeFileAtomically(path, bytes);
  QVERIFY(error);
  QCOMPARE(*error, QStringLiteral("No space left on device"));
  // Checked apart from the content, because readBytes returns empty bytes for a missing file as
  // well as for an empty one.
  QCOMPARE(QFile::exists(path), !old.isEmpty());
  QCOMPARE(readBytes(path), old);
  QCOMPARE(entries(folder), before);  // no temporary file left behind

  // Once there is room again, the same write lands whole.
  disk.free();
  platform::setWriteFailureForTests({});
  QCOMPARE(platform::writeFileAtomically(path, bytes), std::nullopt);
  QCOMPARE(readBytes(path), bytes);
}

void AtomicWriteTest::writesReplacesAndRestricts() {
  QTemporaryDir dir;
  const QString path = dir.filePath("key");
  constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
  QCOMPARE(platform::writeFileAtomically(path, "first", ownerOnly), std::nullopt);
  QCOMPARE(readBytes(path), QByteArray("first"));
  // On Unix, Qt also reports the current user's own rights, so those bits are masked out. Group
  // and other bits stay in the comparison, and any of them would make it fail.
  QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);
  // Writing over an existing file must give the same restricted rights as creating it.
  QCOMPARE(platform::writeFileAtomically(path, "second", ownerOnly), std::nullopt);
  QCOMPARE(readBytes(path), QByteArray("second"));
  QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);
  // An empty file is a legitimate write, not a failure.
  QCOMPARE(platform::writeFileAtomically(path, QByteArray()), std::nullopt);
  QCOMPARE(QFile(path).size(), 0);
  QCOMPARE(entries(dir.path()), QStringList{"key"});
}

void AtomicWriteTest::reportsAMissingFolder() {
  QTemporaryDir dir;
  const auto error = platform::writeFileAtomically(dir.filePath("absent/file"), "bytes");
  QVERIFY(error);
  QVERIFY(!error->isEmpty());
  // Neither the missing folder nor a temporary file may have been created along the way.
  QVERIFY(entries(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(AtomicWriteTest)
#include "tst_atomicwrite.moc"
