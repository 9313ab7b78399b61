// Another application on the same X display, as the drag-out and clipboard tests need one: a
// process of its own, built on plain Qt, that takes files as any desktop program does.
//   desktop_receiver drop OUT READ_DELAY_MS   a window at 1100,700 (280×280) takes one drop of
//       files: says "ready" once shown, "urls N" on the drop, then, READ_DELAY_MS later (still
//       inside the drop, as a program that asks the user first would), copies the first file to
//       OUT and says "read SIZE" (or "missing PATH"), and ends.
//   desktop_receiver paste OUT                reads the clipboard's files, copies the first to
//       OUT and says "urls N" and "read SIZE" (or "missing PATH"), and ends.
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

void say(const QByteArray& line) {
  std::fputs((line + '\n').constData(), stdout);
  std::fflush(stdout);
}

// Copies the first of urls to out; what it says about it.
void take(const QList<QUrl>& urls, const QString& out) {
  say("urls " + QByteArray::number(urls.size()));
  if (urls.isEmpty()) return;
  const QString path = urls.first().toLocalFile();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return say("missing " + path.toUtf8());
  const QByteArray bytes = file.readAll();
  QFile copy(out);
  if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
    return say("cannot write " + out.toUtf8());
  copy.close();
  say("read " + QByteArray::number(bytes.size()));
}

class DropWindow : public QWidget {
 public:
  DropWindow(QString out, int readDelayMs) : m_out(std::move(out)), m_readDelayMs(readDelayMs) {
    setAcceptDrops(true);
    setGeometry(1100, 700, 280, 280);
  }

 protected:
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(0, this, [] { say("ready"); });
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    const QList<QUrl> urls = event->mimeData()->urls();
    QThread::msleep(m_readDelayMs);
    take(urls, m_out);
    event->acceptProposedAction();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }

 private:
  QString m_out;
  int m_readDelayMs;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 4 && args[1] == QLatin1String("drop")) {
    DropWindow window(args[2], args[3].toInt());
    window.show();
    return app.exec();
  }
  if (args.size() >= 3 && args[1] == QLatin1String("paste")) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    take(data ? data->urls() : QList<QUrl>(), args[2]);
    return 0;
  }
  std::fputs("usage: desktop_receiver drop OUT READ_DELAY_MS | paste OUT\n", stderr);
  return 2;
}
