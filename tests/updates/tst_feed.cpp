// The signed feed: strict numbers, the one item a feed offers, signatures over its exact bytes,
// and the release archive's one binary.
#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include "UpdateFixture.h"
#include "platform/Log.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateSignature.h"

using fixture::Entry;

// Data-driven tests that run the real feed reader, signature check and archive unpacker on inputs
// from the fixture namespace. Each *_data slot fills the rows for the slot of the same name, which
// Qt Test then calls once per row. Inputs are signed while the test runs, so a row can hold
// malformed bytes and still carry a valid signature, which separates parse failures from signature
// failures.
class TestFeed : public QObject {
  Q_OBJECT
 private:
  // One pair shared by all slots of the run. Tests that need a wrong signer make a temporary
  // SigningKey instead.
  fixture::SigningKey m_key;

 private Q_SLOTS:
  // The rows fix the accepted form: one optional ASCII sign, then ASCII digits only, within
  // qint64. Anything else gives no value instead of a partial one.
  void decimal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    QTest::newRow("plain") << "120" << true << qint64(120);
    QTest::newRow("zero") << "0" << true << qint64(0);
    QTest::newRow("plus") << "+5" << true << qint64(5);
    QTest::newRow("minus") << "-5" << true << qint64(-5);
    // The two ends of the range, 2^63 - 1 and -2^63, must be read exactly. The rows after them go
    // one step beyond each end and must be refused, not wrapped or clamped.
    QTest::newRow("int64 max") << "9223372036854775807" << true
                               << std::numeric_limits<qint64>::max();
    QTest::newRow("int64 min") << "-9223372036854775808" << true
                               << std::numeric_limits<qint64>::min();
    QTest::newRow("2^63") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("below min") << "-9223372036854775809" << false << qint64(0);
    QTest::newRow("far too long") << "99999999999999999999999" << false << qint64(0);
    QTest::newRow("leading space") << " 120" << false << qint64(0);
    QTest::newRow("trailing line break") << "120\n" << false << qint64(0);
    QTest::newRow("dotted") << "1.4.2" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("sign alone") << "+" << false << qint64(0);
    QTest::newRow("two signs") << "+-5" << false << qint64(0);
    // U+2212 followed by the digit 5. It looks like -5 but is not the ASCII hyphen.
    QTest::newRow("unicode minus") << QString::fromUtf8("\u22125") << false << qint64(0);
    // Arabic-Indic one and two, which Unicode counts as digits, so a test for digits by Unicode
    // class would let them through.
    QTest::newRow("arabic digits") << QString::fromUtf8("\u0661\u0662") << false << qint64(0);
    QTest::newRow("hex") << "0x10" << false << qint64(0);
  }
  void decimal() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const auto read = readDecimal(text);
    QCOMPARE(read.has_value(), valid);
    // In the invalid rows the value column is only a filler, so it is not compared.
    if (valid) QCOMPARE(*read, value);
  }

  // In rows that expect a failure the last four columns are placeholders, since feed() returns
  // before it compares them.
  void feed_data() {
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("signing");  // "valid", "missing", "other bytes", "other key", "junk"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("displayVersion");
    QTest::addColumn<qint64>("build");
    QTest::addColumn<qint64>("minimumBuild");
    QTest::addColumn<QString>("notesURL");

    // Makes one item whose URLs and length follow from the build, so a value taken from the wrong
    // item shows. Build 130 gives notes/130.html and a length of 1130. The archive signature has
    // the right size but signs nothing, which is enough here because no archive is checked.
    auto item = [](const QString& version, qint64 build, qint64 minimum,
                   const QString& platform = UpdateFeed::platform()) {
      UpdateItem i;
      i.displayVersion = version;
      i.build = build;
      i.minimumBuild = minimum;
      i.notesURL = QUrl(QStringLiteral("https://example.org/notes/%1.html").arg(build));
      i.platform = platform;
      i.archiveURL = QUrl(QStringLiteral("https://example.org/pictavo-%1.tar.gz").arg(build));
      i.archiveLength = 1000 + build;
      i.archiveSignature = QByteArray(64, 'x');
      return fixture::itemXml(i);
    };
    const int ok = int(UpdateFeed::Status::Ok);
    const QByteArray several = fixture::feedXml(item("1.3.0", 130, 120) + item("1.2.0", 120, 100));
    QTest::newRow("several items: the newest")
        << several << "valid" << ok << "1.3.0" << qint64(130) << qint64(120)
        << "https://example.org/notes/130.html";
    // The foreign item has the higher build, 200, and comes first, so the platform must be
    // filtered before builds are compared. Otherwise 2.0.0 would win.
    QTest::newRow("other platform first")
        << fixture::feedXml(item("2.0.0", 200, 150, QStringLiteral("linux-aarch64")) +
                            item("1.3.0", 130, 120))
        << "valid" << ok << "1.3.0" << qint64(130) << qint64(120)
        << "https://example.org/notes/130.html";
    // The minimum of an older item never leaks into the newest one's values.
    QTest::newRow("values from one item")
        << fixture::feedXml(
               "  <item><pv:displayVersion>1.3.0</pv:displayVersion><pv:build>130</pv:build>"
               "<pv:platform>linux-x86_64</pv:platform></item>\n" +
               item("1.2.0", 120, 100))
        << "valid" << ok << "1.3.0" << qint64(130) << qint64(0) << "";
    // Named, decimal and hexadecimal references all have to decode, in numbers too: &#49; is the
    // character 1, so &#49;30 reads as build 130, and the version becomes "1.3 & 1<".
    QTest::newRow("entities decoded")
        << fixture::feedXml(
               "  <item><pv:displayVersion>1.3 &amp; &#x31;&lt;</pv:displayVersion>"
               "<pv:build>&#49;30</pv:build><pv:platform>linux-x86_64</pv:platform>"
               "<pv:notesURL>https://example.org/n?a=1&amp;b=2</pv:notesURL></item>\n")
        << "valid" << ok << "1.3 & 1<" << qint64(130) << qint64(0)
        << "https://example.org/n?a=1&b=2";
    // An unreadable build does not reject the item. The leading space makes " 130" invalid under
    // the decimal rules, so build becomes 0, while "+5" is valid and gives 5.
    QTest::newRow("build with spaces counts as 0")
        << fixture::feedXml(
               "  <item><pv:displayVersion>1.3.0</pv:displayVersion><pv:build> 130</pv:build>"
               "<pv:minimumBuild>+5</pv:minimumBuild><pv:platform>linux-x86_64</pv:platform>"
               "</item>\n")
        << "valid" << ok << "1.3.0" << qint64(0) << qint64(5) << "";
    // A feed that parses but offers nothing here gets NoItem, apart from Malformed.
    QTest::newRow("none for this platform")
        << fixture::feedXml(item("2.0.0", 200, 0, QStringLiteral("linux-aarch64"))) << "valid"
        << int(UpdateFeed::Status::NoItem) << "" << qint64(0) << qint64(0) << "";
    QTest::newRow("no items") << fixture::feedXml("") << "valid" << int(UpdateFeed::Status::NoItem)
                              << "" << qint64(0) << qint64(0) << "";
    // Unlike a bad build, a missing display version fails the whole read, with a status of its
    // own.
    QTest::newRow("no display version")
        << fixture::feedXml(
               "<item><pv:build>130</pv:build><pv:platform>linux-x86_64"
               "</pv:platform></item>")
        << "valid" << int(UpdateFeed::Status::MissingElement) << "" << qint64(0) << qint64(0) << "";
    // An error page served in place of the feed. The unclosed br makes it ill-formed XML, and the
    // valid signature shows that the parser is what refuses it.
    QTest::newRow("html instead of xml")
        << QByteArray(
               "<!DOCTYPE html><html><head><title>500</title></head><body><p>Internal "
               "error<br></body></html>")
        << "valid" << int(UpdateFeed::Status::Malformed) << "" << qint64(0) << qint64(0) << "";
    // This one parses as XML and even holds an item with a build, but its root is html, so the
    // root element has to be checked.
    QTest::newRow("well-formed but not a feed")
        << QByteArray(
               "<html><body><item><pv:build xmlns:pv=\"https://pictavo.app/xmlns/update\">"
               "9</pv:build></item></body></html>")
        << "valid" << int(UpdateFeed::Status::Malformed) << "" << qint64(0) << qint64(0) << "";
    // Entity b holds ten references to a, ten characters each, so it would expand to 100
    // characters. Such nesting grows tenfold per level, and the reader must refuse it even at this
    // small size.
    QTest::newRow("entity expansion refused")
        << QByteArray(
               "<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY a \"aaaaaaaaaa\">"
               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
               "<feed xmlns:pv=\"https://pictavo.app/xmlns/update\"><item>"
               "<pv:displayVersion>&b;</pv:displayVersion><pv:build>130</pv:build>"
               "<pv:platform>linux-x86_64</pv:platform></item></feed>")
        << "valid" << int(UpdateFeed::Status::Malformed) << "" << qint64(0) << qint64(0) << "";
    // The cut happens before feed() signs, so the signature matches the shortened bytes and only
    // the parser can notice the missing end.
    QTest::newRow("truncated") << several.left(several.size() / 2) << "valid"
                               << int(UpdateFeed::Status::Malformed) << "" << qint64(0) << qint64(0)
                               << "";
    // The bytes 0xFF and 0xFE never occur in UTF-8. This has its own status, so the encoding is
    // judged apart from the XML.
    QTest::newRow("not utf-8") << QByteArray("<feed>\xff\xfe</feed>") << "valid"
                               << int(UpdateFeed::Status::NotUtf8) << "" << qint64(0) << qint64(0)
                               << "";
    const int invalid = int(UpdateFeed::Status::SignatureInvalid);
    QTest::newRow("missing signature")
        << several << "missing" << invalid << "" << qint64(0) << qint64(0) << "";
    QTest::newRow("signature of other bytes")
        << several << "other bytes" << invalid << "" << qint64(0) << qint64(0) << "";
    QTest::newRow("signature by another key")
        << several << "other key" << invalid << "" << qint64(0) << qint64(0) << "";
    QTest::newRow("signature not base64")
        << several << "junk" << invalid << "" << qint64(0) << qint64(0) << "";
  }
  // Signs the row's bytes as the row asks, reads the feed, then checks the status, the log and, on
  // success, the item's values.
  void feed() {
    QFETCH(QByteArray, feed);
    QFETCH(QString, signing);
    QFETCH(int, status);
    QByteArray signature;
    // The valid case adds a line break after the base64 text, so the reader must accept one there.
    // With "missing" no branch matches and the signature stays empty.
    if (signing == QLatin1String("valid"))
      signature = m_key.sign(feed).toBase64() + '\n';
    else if (signing == QLatin1String("other bytes"))
      signature = m_key.sign(feed + ' ').toBase64();
    else if (signing == QLatin1String("other key"))
      signature = fixture::SigningKey().sign(feed).toBase64();
    else if (signing == QLatin1String("junk"))
      signature = "not a signature at all";

    // Has to exist before the read, or the line logged during it would not be captured.
    pictavo::LogCapture log;
    const UpdateFeed::Result result = UpdateFeed::read(feed, signature, m_key.publicRaw());
    QCOMPARE(int(result.status), status);
    // Checks both directions: the line must appear for an invalid signature and must not appear
    // for any other outcome.
    QCOMPARE(log.contains(QStringLiteral("❌ Feed signature invalid")),
             status == int(UpdateFeed::Status::SignatureInvalid));
    // A failed read must give a reason and a default item, so no half-read values reach a caller
    // that skips the status.
    if (!result.ok()) {
      QVERIFY(!result.error.isEmpty());
      QCOMPARE(result.item, UpdateItem());
      return;
    }
    QTEST(result.item.displayVersion, "displayVersion");
    QTEST(result.item.build, "build");
    QTEST(result.item.minimumBuild, "minimumBuild");
    QTEST(result.item.notesURL.toString(), "notesURL");
    // Counts UTF-16 units of the decoded text, not bytes, so the two differ once a feed holds
    // non-ASCII characters.
    QCOMPARE(result.characters, QString::fromUtf8(feed).size());
  }

  // Covers the archive's URL, length and signature, which feed() does not compare. The signature
  // is real, so all 64 bytes must survive the trip through base64 in the XML.
  void archiveEntryRead() {
    UpdateItem item;
    item.displayVersion = QStringLiteral("1.3.0");
    item.build = 130;
    item.platform = UpdateFeed::platform();
    item.archiveURL = QUrl(QStringLiteral("https://example.org/pictavo-130.tar.gz"));
    item.archiveLength = 4242;
    item.archiveSignature = m_key.sign("archive");
    const QByteArray feed = fixture::feedXml(fixture::itemXml(item));
    const auto result = UpdateFeed::read(feed, m_key.sign(feed).toBase64(), m_key.publicRaw());
    QVERIFY(result.ok());
    QCOMPARE(result.item.archiveURL, item.archiveURL);
    QCOMPARE(result.item.archiveLength, 4242);
    QCOMPARE(result.item.archiveSignature, item.archiveSignature);
  }

  // Checks a signature over a file's content. A signature over one extra byte, another key and a
  // file that does not exist must each give false.
  void fileSignature() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blob"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray data(300000, 'q');
    f.write(data);
    f.close();
    QVERIFY(UpdateSignature::verifyFile(path, m_key.sign(data), m_key.publicRaw()));
    QVERIFY(!UpdateSignature::verifyFile(path, m_key.sign(data + 'q'), m_key.publicRaw()));
    QVERIFY(
        !UpdateSignature::verifyFile(path, m_key.sign(data), fixture::SigningKey().publicRaw()));
    QVERIFY(!UpdateSignature::verifyFile(dir.filePath(QStringLiteral("none")), m_key.sign(data),
                                         m_key.publicRaw()));
    // A 32-byte key takes 44 base64 characters. Cutting to 40 leaves 30 bytes, which is too short,
    // and the last case has the right length but no character of the base64 alphabet.
    QVERIFY(UpdateSignature::publicKeyFromBase64(m_key.publicBase64()));
    QVERIFY(!UpdateSignature::publicKeyFromBase64(m_key.publicBase64().left(40)));
    QVERIFY(!UpdateSignature::publicKeyFromBase64(QByteArray(44, '!')));
  }

  // Only an archive holding exactly one regular, non-empty file named "pictavo" is accepted. Names
  // must match as written, so even "./pictavo", which leads to the same place, is refused.
  void archive_data() {
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("accepted");
    const QByteArray binary = fixture::binaryOfBuild(7);
    const qint64 cap = UpdateArchive::kMaxBinaryBytes;
    QTest::newRow("the one binary") << QList<Entry>{{"pictavo", binary}} << cap << true;
    QTest::newRow("parent folder") << QList<Entry>{{"../pictavo", binary}} << cap << false;
    QTest::newRow("in a folder") << QList<Entry>{{"bin/pictavo", binary}} << cap << false;
    QTest::newRow("dot slash") << QList<Entry>{{"./pictavo", binary}} << cap << false;
    QTest::newRow("absolute") << QList<Entry>{{"/pictavo", binary}} << cap << false;
    QTest::newRow("another name") << QList<Entry>{{"pictavo2", binary}} << cap << false;
    QTest::newRow("symlink") << QList<Entry>{{"pictavo", {}, "/bin/sh", Entry::Symlink}} << cap
                             << false;
    QTest::newRow("hard link") << QList<Entry>{{"pictavo", {}, "/bin/sh", Entry::Hardlink}} << cap
                               << false;
    QTest::newRow("folder") << QList<Entry>{{"pictavo", {}, {}, Entry::Folder}} << cap << false;
    QTest::newRow("second file") << QList<Entry>{{"pictavo", binary}, {"extra", "x"}} << cap
                                 << false;
    // A repeated name counts as a second entry, so a later copy cannot replace the first.
    QTest::newRow("the binary twice")
        << QList<Entry>{{"pictavo", binary}, {"pictavo", binary}} << cap << false;
    QTest::newRow("empty file") << QList<Entry>{{"pictavo", {}}} << cap << false;
    // The cap is inclusive: a binary of n bytes fails with a cap of n - 1 and passes, in the next
    // row, with a cap of n.
    QTest::newRow("too big") << QList<Entry>{{"pictavo", binary}} << qint64(binary.size() - 1)
                             << false;
    QTest::newRow("exactly the cap")
        << QList<Entry>{{"pictavo", binary}} << qint64(binary.size()) << true;
    QTest::newRow("empty archive") << QList<Entry>{} << cap << false;
  }
  // Unpacks the row's archive and checks what is left on disk as well as the answer, since a
  // refusal must leave nothing behind.
  void archive() {
    QFETCH(QList<Entry>, entries);
    QFETCH(qint64, maxBytes);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString archivePath = dir.filePath(QStringLiteral("a.tar.gz"));
    QFile f(archivePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(fixture::tarGz(entries));
    f.close();
    // The target sits one folder down, so an entry that climbs out with "../" would land inside
    // the temporary folder, where the test can look for it.
    const QString target = dir.filePath(QStringLiteral("out/.pictavo.update"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    std::atomic<bool> cancel{false};
    QList<double> progress;
    const QString error = UpdateArchive::extractBinary(
        archivePath, target, [&](double p) { progress.append(p); }, cancel, maxBytes);
    QCOMPARE(error.isEmpty(), accepted);
    if (!accepted) {
      QVERIFY(!QFileInfo::exists(target));
      // The Hidden filter matters: the target's name starts with a dot, and a leftover named like
      // it would otherwise go unseen.
      QCOMPARE(QDir(dir.filePath(QStringLiteral("out")))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
               QStringList());
      // This is where "../pictavo" would end up if the entry's own path were followed from the out
      // folder.
      QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("pictavo"))));
      return;
    }
    QFile out(target);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), entries.first().data);
    // Qt keeps one hex digit each for owner, current user, group and others, with 4 read, 2 write
    // and 1 execute. 0x7755 is therefore mode 0755: all for the owner, read and execute for the
    // rest.
    QCOMPARE(int(out.permissions() & 0x7777), 0x7755);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 1.0);
  }

  // The target is a symbolic link to a file that does not exist. A plain existence check follows
  // the link and finds nothing, so the unpacker has to refuse the name itself, or it would write
  // through the link.
  void archiveTargetNeverOverwritten() {
    QTemporaryDir dir;
    const QString archivePath = dir.filePath(QStringLiteral("a.tar.gz"));
    QFile f(archivePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(fixture::tarGz({{"pictavo", fixture::binaryOfBuild(7)}}));
    f.close();
    const QString target = dir.filePath(QStringLiteral("taken"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), target));
    std::atomic<bool> cancel{false};
    QVERIFY(!UpdateArchive::extractBinary(
                 archivePath, target, [](double) {}, cancel)
                 .isEmpty());
    // Nothing may have been created at the far end of the link.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
  }

  // A libarchive or libcrypto that cannot be loaded (absent, or another library under its name)
  // fails the unpack or the check with a reason, never crashes, and the real one serves again
  // once named.
  void missingLibrary_data() {
    // The Work value travels as an int, which needs no metatype registration.
    QTest::addColumn<int>("work");
    QTest::addColumn<QString>("library");  // "missing" or a real library of another kind
    QTest::addColumn<QString>("reason");
    const QString noArchive =
        QStringLiteral("Cannot unpack the update: libarchive is not installed");
    const QString noCrypto =
        QStringLiteral("❌ Cannot check update signatures: libcrypto could not be loaded");
    QTest::newRow("unpack, no libarchive") << int(Unpack) << "missing" << noArchive;
    // This library does load, but it has none of the libarchive functions, so a successful load
    // alone must not count as success. The reason is the same as for an absent file.
    QTest::newRow("unpack, another library") << int(Unpack) << "libcrypto.so.3" << noArchive;
    QTest::newRow("archive signature, no libcrypto") << int(CheckArchive) << "missing" << noCrypto;
    QTest::newRow("archive signature, another library")
        << int(CheckArchive) << "libarchive.so.13" << noCrypto;
    QTest::newRow("feed signature, no libcrypto") << int(ReadFeed) << "missing" << noCrypto;
  }
  // Runs the same work twice, first with the library replaced and then with the real one, to show
  // that a failure is reported and is not remembered.
  void missingLibrary() {
    QFETCH(int, work);
    QFETCH(QString, library);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString archivePath = dir.filePath(QStringLiteral("a.tar.gz"));
    const QByteArray archiveBytes = fixture::tarGz({{"pictavo", fixture::binaryOfBuild(7)}});
    QFile f(archivePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(archiveBytes);
    f.close();
    // The item is complete and properly signed, so the library is the only thing that can make the
    // feed read fail.
    UpdateItem item;
    item.displayVersion = QStringLiteral("1.0.7");
    item.build = 7;
    item.minimumBuild = 1;
    item.notesURL = QUrl(QStringLiteral("https://example.org/notes/7.html"));
    item.platform = UpdateFeed::platform();
    item.archiveURL = QUrl(QStringLiteral("https://example.org/pictavo-7.tar.gz"));
    item.archiveLength = archiveBytes.size();
    item.archiveSignature = m_key.sign(archiveBytes);
    const QByteArray feed = fixture::feedXml(fixture::itemXml(item));
    const QString target = dir.filePath(QStringLiteral(".pictavo.update"));
    // Both setters share one signature, so a single pointer can serve either library. The two
    // signature kinds of work both depend on libcrypto.
    const auto setLibrary =
        work == Unpack ? &UpdateArchive::setArchiveLibrary : &UpdateSignature::setCryptoLibrary;
    // Why the work failed, from its error and the log; empty when it succeeded.
    const auto attempt = [&] {
      // A new capture per attempt keeps lines from the failing run out of the second one.
      pictavo::LogCapture log;
      QStringList said;
      if (work == Unpack) {
        const std::atomic<bool> cancel{false};
        const QString error = UpdateArchive::extractBinary(
            archivePath, target, [](double) {}, cancel);
        if (!error.isEmpty()) said << error;
      } else if (work == CheckArchive) {
        // A bare false says nothing about the cause, so the reason has to come from the log lines
        // added below.
        if (!UpdateSignature::verifyFile(archivePath, m_key.sign(archiveBytes), m_key.publicRaw()))
          said << QStringLiteral("refused");
      } else {
        const auto result = UpdateFeed::read(feed, m_key.sign(feed).toBase64(), m_key.publicRaw());
        if (!result.ok()) said << result.error;
      }
      // With the log included, the final comparison against an empty list requires the real run to
      // succeed and also to log nothing.
      return said + log.lines();
    };

    // Set up before the library is replaced, so that a failed check, which returns early, cannot
    // leave the wrong library in place for later tests.
    const auto restore = qScopeGuard([&] { setLibrary({}); });
    // The path lies in the new temporary folder, where no such file exists, so loading must fail
    // on any machine.
    setLibrary(library == QLatin1String("missing") ? dir.filePath(QStringLiteral("libnone.so.1"))
                                                   : library);
    const QStringList said = attempt();
    QVERIFY2(said.contains(reason), qPrintable(said.join(u'|')));
    // Has to come before the second attempt, which writes this very file when the work is
    // unpacking.
    QVERIFY(!QFileInfo::exists(target));
    setLibrary({});
    QCOMPARE(attempt(), QStringList());
  }

  // The first check from several workers at once loads the library once and serves them all.
  void libraryLoadedFromWorkersAtOnce() {
    // The fixture links libcrypto directly, so the address of one of its functions leads to the
    // file already in use. That gives a path that loads without guessing where the library is
    // installed.
    Dl_info info{};
    QVERIFY(::dladdr(reinterpret_cast<void*>(&EVP_DigestVerify), &info) && info.dli_fname);
    // The library by its path: a name not loaded yet in this run.
    UpdateSignature::setCryptoLibrary(QFile::decodeName(info.dli_fname));
    const auto restore = qScopeGuard([] { UpdateSignature::setCryptoLibrary({}); });
    const QByteArray data("the feed");
    // Signature and key are made before the workers start, so verify is the only call that runs in
    // parallel.
    const QByteArray signature = m_key.sign(data);
    const QByteArray key = m_key.publicRaw();
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    std::atomic<bool> refused{false};
    // There are as many tasks as threads, eight, so each can have a thread of its own and the
    // first calls can overlap while the library is still unloaded.
    for (int i = 0; i < pool.maxThreadCount(); ++i)
      pool.start([&] {
        // Several workers may write the flag, so it is atomic. Failures are gathered here and
        // checked on the main thread.
        if (!UpdateSignature::verify(data, signature, key)) refused = true;
      });
    // The tasks hold references to locals of this slot, so they must be finished before it
    // returns.
    pool.waitForDone();
    QVERIFY(!refused.load());
  }

 private:
  // Tells missingLibrary which operation a row exercises. It can stand after its uses because
  // member function bodies see the whole class.
  enum Work { Unpack, CheckArchive, ReadFeed };
};

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(TestFeed)
#include "tst_feed.moc"
