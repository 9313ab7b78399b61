#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/FittedPicture.h"

class QKeyEvent;

namespace platform {

class PreviewPanel;

// One file the preview window shows.
class PreviewItem {
 public:
  virtual ~PreviewItem() = default;
  virtual QString previewItemPath() const = 0;
  virtual QString previewItemTitle() const = 0;
};

// The panel's data source and delegate in one; a QObject so the panel holds it by QPointer and
// closes when it goes.
class PreviewPanelController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual int numberOfPreviewItems(PreviewPanel& panel) = 0;
  virtual std::shared_ptr<PreviewItem> previewItemAt(PreviewPanel& panel, int index) = 0;
  // Every key press and release reaches it before the panel looks at the key; true: consumed.
  virtual bool handlePreviewEvent(PreviewPanel& panel, QKeyEvent& event) = 0;
  virtual bool acceptsPreviewPanelControl(PreviewPanel& panel) {
    Q_UNUSED(panel);
    return true;
  }
  virtual void beginPreviewPanelControl(PreviewPanel& panel) = 0;
  virtual void endPreviewPanelControl(PreviewPanel& panel) = 0;
};

// The app's one preview window: a tool window above the panels that shows one image file
// fitted into it (never enlarged), titled with the file's name. Files are decoded off the GUI
// thread, one at a time; a decode that finishes after another file was asked for is dropped,
// so stepping quickly never shows an earlier picture last. Escape or closing the window ends
// the controller's control; a controller that goes away closes the window. Main thread only.
class PreviewPanel : public QWidget {
  Q_OBJECT
 public:
  using Decoder = std::function<QImage(const QString& path)>;

  static PreviewPanel* shared();          // made on first use
  static PreviewPanel* sharedIfExists();  // null when never made
  static bool isSharedVisible();          // exists and visible

  ~PreviewPanel() override;

  // Data source and delegate. A controller that has control and is replaced ends it.
  void setController(PreviewPanelController* controller);
  PreviewPanelController* controller() const;
  // Asks the controller for item 0 again and shows that file.
  void reloadData();
  // Shows, raises and activates the window; a hidden one gives its controller control first.
  void makeKeyAndOrderFront();
  // Hides the window and ends the controller's control.
  void closePanel();
  // The file shown (or being decoded for showing); empty when there is none.
  QString shownFile() const { return m_wantedFile; }
  // The file whose picture is on screen now.
  QString paintedFile() const { return m_imageFile; }

  // Tests replace the file decoder (it runs on a worker thread); {} restores QImageReader.
  static void setDecoderForTesting(Decoder decoder);

  QSize sizeHint() const override;

 Q_SIGNALS:
  // After the first paint of a newly decoded file.
  void imageShown(const QString& path);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Decoded {
    QImage image;
    QImage fitted;  // scaled on the worker for the size asked for, so the first paint is quick
    FittedPicture::Shape shape;
    QString error;
  };

  explicit PreviewPanel(QWidget* parent = nullptr);
  void showFile(const QString& path, const QString& title);
  void startDecode(const QString& path);
  void applyDecoded(const QString& path, quint64 generation, const Decoded& decoded);
  void beginControl();
  void endControl();
  void controllerDestroyed();
  QRectF imageRect() const;

  QPointer<PreviewPanelController> m_controller;
  bool m_inControl = false;
  QString m_wantedFile;
  quint64 m_generation = 0;
  // The latest wanted generation, read by queued decodes so a stale one is skipped unstarted.
  std::shared_ptr<std::atomic<quint64>> m_latest;
  QString m_imageFile;
  QImage m_image;
  FittedPicture m_picture;  // drawn from copies scaled off the main thread
  QString m_error;
  bool m_announce = false;  // imageShown is due after the next paint
  QThreadPool m_pool;       // one decode at a time; stale ones are skipped before they start
};

}  // namespace platform
