#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <optional>

#include "platform/PreviewPanel.h"
#include "support/TestImages.h"
#include "views/floating/FloatingPanelHost.h"
#include "workspace/ModelSession.h"

// Helpers of the floating panel's output tests: pictures and files of one colour, mouse events
// as the window system sends them, a panel view with a real session, and a stand-in window.
namespace floatingoutputs {

using platform::PreviewPanel;

inline QImage picture(const QColor& color, QSize size = QSize(40, 30)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// A PNG file of one colour in the test's own folder.
inline QString pngFile(const QString& folder, const QString& name, const QColor& color) {
  const QString path = QDir(folder).filePath(name);
  picture(color).save(path, "PNG");
  return path;
}

inline QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QColor centreColour(const QString& path) {
  const QImage image(path);
  return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Presses, moves and releases as the window system delivers them, in the view's own coordinates.
inline void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget.mapTo(widget.window(), at), widget.mapToGlobal(at), button,
                    buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

// What the preview window's shared state must be at the start of each test.
inline void resetPreview() {
  PreviewPanel::setDecoderForTesting({});
  if (PreviewPanel* panel = PreviewPanel::sharedIfExists()) {
    panel->setController(nullptr);
    panel->hide();
  }
}

// What the outputs need of a panel view, with a real session.
class FakeHost : public FloatingPanelHost {
 public:
  struct Toast {
    QString message;
    std::optional<QString> filePath;
    bool isError = false;
  };

  FakeHost() : m_session(AIModel(), SessionType::floating) {}

  AppContext& context() override {
    qFatal("the outputs do not use the context");
    std::abort();
  }
  WorkspaceStore& workspace() override {
    qFatal("the outputs do not use the workspace");
    std::abort();
  }
  ModelSession& session() override { return m_session; }
  void presentToast(const QString& message, const std::optional<QString>& filePath,
                    bool isError) override {
    toasts.append({message, filePath, isError});
  }
  QWidget* panelWindow() const override { return window; }
  bool showHistory() const override { return history; }
  bool showPreview() const override { return preview; }
  void setShowPreview(bool show) override { preview = show; }
  bool isLoadingURLImage() const override { return false; }
  void setLoadingURLImage(bool) override {}
  void openSubscriptionInMainWindow() override {}

  ModelSession m_session;
  QWidget* window = nullptr;
  bool history = false;
  bool preview = false;
  QList<Toast> toasts;
};

inline const QList<QColor> kColours{Qt::red,    Qt::green, Qt::blue,
                                    Qt::yellow, Qt::cyan,  Qt::magenta};

// count results of distinct colours, each with a URL and its bytes (JPEG for odd positions);
// the result at withoutImage has none.
inline QList<GeneratedImageItem> results(int count, int withoutImage = -1) {
  QList<GeneratedImageItem> items;
  for (int k = 0; k < count; ++k) {
    GeneratedImageItem item;
    item.id = QStringLiteral("r%1").arg(k);
    const bool jpeg = k % 2 == 1;
    item.url = QStringLiteral("https://cdn.example.com/out/%1.%2").arg(k).arg(jpeg ? "jpg" : "png");
    if (k != withoutImage) {
      item.image = picture(kColours[k % kColours.size()], QSize(320, 240));
      item.imageData = testimages::encoded(*item.image, jpeg ? "JPEG" : "PNG");
    }
    items.append(item);
  }
  return items;
}

// A widget that counts the key presses that reach it: the panel's focus holder that is no text
// field.
class KeySink : public QWidget {
 public:
  explicit KeySink(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ++presses;
    event->accept();
  }
};

// A stand-in panel window: a key sink and a text field.
struct PanelWindow {
  QWidget window;
  KeySink* sink = new KeySink(&window);
  QLineEdit* field = new QLineEdit(&window);
  PanelWindow() {
    window.resize(390, 200);
    sink->setGeometry(0, 0, 390, 100);
    field->setGeometry(10, 120, 200, 24);
  }
  bool activate() {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
};

}  // namespace floatingoutputs
