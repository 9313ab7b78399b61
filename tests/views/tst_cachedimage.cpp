#include <QLabel>
#include <QtTest>

#include "platform/Log.h"
#include "views/generate/CachedImageView.h"
#include "workspace/ExampleImageCache.h"
#include "workspace/WorkspaceFixture.h"

using workspacefixture::ImageServer;

namespace {

// A view whose looks record what they were built with.
struct Looks {
  QList<QColor> contents;
  int placeholders = 0;

  CachedImageView* make(const QUrl& url, QWidget* parent = nullptr) {
    return new CachedImageView(
        url,
        [this](const QImage& image) {
          contents << image.pixelColor(0, 0);
          auto* label = new QLabel(QStringLiteral("content"));
          label->setObjectName(QStringLiteral("content"));
          return label;
        },
        [this] {
          ++placeholders;
          auto* label = new QLabel(QStringLiteral("placeholder"));
          label->setObjectName(QStringLiteral("placeholder"));
          return label;
        },
        parent);
  }
};

QString shown(const CachedImageView& view) {
  return view.currentView() ? view.currentView()->objectName() : QString();
}

struct Fixture {
  TestEnvironment env;
  std::optional<ImageServer> server;
  bool ready() {
    if (!env.isReady()) return false;
    server.emplace(env);
    ExampleImageCache::shared().clearMemory();
    ExampleImageCache::shared().clearDisk();
    server->serveImage("red.png", Qt::red);
    server->serveImage("green.png", Qt::green);
    return true;
  }
  QUrl url(const QString& name) const { return QUrl(server->url(name)); }
};

}  // namespace

class CachedImageTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The placeholder until the download arrives; then, for a view shown later, the memory copy
  // inside the show itself, without another request.
  void downloadThenMemoryHit() {
    Fixture f;
    QVERIFY(f.ready());
    Looks looks;
    std::unique_ptr<CachedImageView> first(looks.make(f.url("red.png")));
    QCOMPARE(shown(*first), QStringLiteral("placeholder"));
    first->show();
    QCOMPARE(shown(*first), QStringLiteral("placeholder"));
    QVERIFY(waitUntil([&] { return shown(*first) == QStringLiteral("content"); }));
    QCOMPARE(looks.contents, QList<QColor>{QColor(Qt::red)});
    QCOMPARE(f.server->requests("red.png"), 1);

    pictavo::LogCapture log;
    std::unique_ptr<CachedImageView> second(looks.make(f.url("red.png")));
    second->show();
    QCOMPARE(shown(*second), QStringLiteral("content"));
    QVERIFY(log.contains("📷 Memory cache hit: red.png"));
    QCOMPARE(f.server->requests("red.png"), 1);
  }

  // A new URL goes back to the placeholder; the answer for the old one, arriving later, is
  // never shown under the new one.
  void urlChange() {
    Fixture f;
    QVERIFY(f.ready());
    Looks looks;
    std::unique_ptr<CachedImageView> view(looks.make(f.url("red.png")));
    view->show();
    view->setUrl(f.url("green.png"));
    QCOMPARE(shown(*view), QStringLiteral("placeholder"));
    QVERIFY(waitUntil([&] {
      return shown(*view) == QStringLiteral("content") &&
             ExampleImageCache::shared().isInMemory(f.url("red.png"));
    }));
    QCOMPARE(looks.contents, QList<QColor>{QColor(Qt::green)});

    // Back to an image held in memory: shown at once.
    view->setUrl(f.url("red.png"));
    QCOMPARE(shown(*view), QStringLiteral("content"));
    QCOMPARE(looks.contents.last(), QColor(Qt::red));
  }

  // A failed download leaves the placeholder; the next showing asks again.
  void failureKeepsPlaceholder() {
    Fixture f;
    QVERIFY(f.ready());
    Looks looks;
    pictavo::LogCapture log;
    std::unique_ptr<CachedImageView> view(looks.make(f.url("missing.png")));
    view->show();
    QVERIFY(waitUntil([&] { return !log.startingWith("❌ Download failed: ").isEmpty(); }));
    QCOMPARE(shown(*view), QStringLiteral("placeholder"));
    view->hide();
    view->show();
    QVERIFY(waitUntil([&] { return f.server->requests("missing.png") == 2; }));
    QVERIFY(looks.contents.isEmpty());
  }

  // The view goes before its answer: the answer does nothing.
  void viewGoneBeforeAnswer() {
    Fixture f;
    QVERIFY(f.ready());
    Looks looks;
    auto* view = looks.make(f.url("red.png"));
    view->show();
    delete view;
    QVERIFY(waitUntil([&] { return ExampleImageCache::shared().isInMemory(f.url("red.png")); }));
    QCoreApplication::processEvents();
    QVERIFY(looks.contents.isEmpty());
  }
};

QTEST_MAIN(CachedImageTest)
#include "tst_cachedimage.moc"
