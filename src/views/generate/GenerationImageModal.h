#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

class CircleIconButton;
class QLabel;
class QMimeData;
class ZoomSlider;
class ModelSession;
class ToastController;
class ToastView;
class ZoomableScrollImageView;
class BusyIndicator;
struct GeneratedImageItem;

// The full-size viewer of one tab's results: one image at a time in a zoomable area, a zoom
// control, the previous and next arrows, the position counter, Share and Download, and drag-out
// of the image as a PNG file. Space and Escape close it; Left and Right step without wrapping.
//
// It reads the session's results live and bounds-checks every read: an index outside a list
// that shrank shows the spinner and no counter, and a session destroyed while the modal is open
// closes it. Shown with open() (window-modal, 1100 × 690); it deletes itself once closed, and
// its drag-out copies go with it.
class GenerationImageModal : public QDialog {
  Q_OBJECT
 public:
  // Drag-out copies kept at once; the oldest goes when another is written.
  static constexpr int maxDragCopies = 10;

  GenerationImageModal(ModelSession* session, int startIndex, QWidget* parent);
  ~GenerationImageModal() override;

  int currentIndex() const { return m_currentIndex; }
  qreal zoomScale() const { return m_zoomScale; }
  // The slider's and a pinch's way in: the value as given (the view holds it to 1.0 to 3.0).
  void setZoomScale(qreal zoom);

  void zoomIn();
  void zoomOut();
  void showPreviousImage();
  void showNextImage();
  // The share menu for the shown image, at the pointer; nothing while no image shows.
  void shareImage();
  // Saves the shown image into Downloads and shows the "Downloaded" toast.
  void downloadImage();
  // What a drag of the shown image carries: a new drag-out copy's file, or nothing when no image
  // shows or the copy could not be written. The caller owns the result.
  QMimeData* dragItemProvider();
  // Drag-out copies written by this modal and still on disk, oldest first.
  const QStringList& tempFileURLs() const { return m_tempFileURLs; }

  // Whether the shown index has a loaded image (else the spinner shows).
  bool isShowingImage() const;

  // The modal's own toast: 1.7 s whatever it says, shown at once.
  ToastController& toast() const { return *m_toast; }

  void done(int result) override;

 Q_SIGNALS:
  void currentIndexChanged(int index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildTopBar();
  QWidget* buildImageArea();
  void layoutImageArea();
  // Redraws from the session's current results.
  void refresh();
  // The result shown, when its image is loaded; none otherwise.
  const GeneratedImageItem* shownItem() const;
  void stepTo(int index);
  void syncSlider();
  void startDrag();
  // Deletes the drag-out copies.
  void cleanup();

  QPointer<ModelSession> m_session;
  int m_currentIndex;
  qreal m_zoomScale = 1.0;
  QStringList m_tempFileURLs;
  ToastController* m_toast = nullptr;
  ToastView* m_toastView = nullptr;

  QLabel* m_counter = nullptr;
  ZoomSlider* m_slider = nullptr;
  QWidget* m_imageArea = nullptr;
  ZoomableScrollImageView* m_imageView = nullptr;
  BusyIndicator* m_spinner = nullptr;
  CircleIconButton* m_previous = nullptr;
  CircleIconButton* m_next = nullptr;
};
