#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/AIModel.h"

class AppContext;
class FloatingImageArea;
class FloatingKeyCapture;
class FloatingScreenHeader;
class FloatingScreenQuickLook;
class FloatingThumbnailStrip;

// The floating panel's preview of its current results, in place of its generator column: Back,
// how long ago the last generation took, Share and Download; one result at a time with round
// arrows (no wrap-around), the input strip (hovering one shows it in the image area), and the
// prompt, the model and its cost. Space (while the panel has the focus) and a click on the image
// toggle Quick Look over copies written ahead; the image can be dragged out as a file.
class FloatingPreviewView : public QWidget {
  Q_OBJECT
 public:
  // Only results with an image, each with its URL ("" when it has none) and its bytes.
  struct Content {
    QList<QImage> images;
    QStringList imageUrls;
    QList<QByteArray> imageData;
    QList<QImage> inputImages;
    QString prompt;
    AIModel model;
    double generationTime = 0;
  };

  FloatingPreviewView(AppContext& ctx, Content content, std::function<int()> currentIndex,
                      std::function<void(int)> setCurrentIndex, std::function<void()> onBack,
                      std::function<void(const QString& path)> onDownload,
                      QWidget* parent = nullptr);
  ~FloatingPreviewView() override;

  const Content& content() const { return m_content; }
  int currentIndex() const;
  bool hasCurrentImage() const;
  std::optional<int> hoveredInputImageIndex() const { return m_hoveredInput; }
  void setHoveredInputImageIndex(std::optional<int> index);

  // The arrows and Quick Look's own arrows: one step, never past either end.
  void showPreviousImage();
  void showNextImage();
  void openQuickLook();
  void toggleQuickLook();
  FloatingScreenQuickLook& quickLook() const { return *m_quickLook; }

  void shareCurrentImage();
  void downloadCurrentImage();

  // The header's time text, as of now on the view's clock.
  QString relativeTimeText() const;
  // For tests: what "now" is.
  void setClock(std::function<QDateTime()> clock);

  // Shows what the creator's index now says; also refreshes an open Quick Look after a change.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void step(int by);
  QByteArray currentImageData() const;

  Content m_content;
  std::function<int()> m_currentIndex;
  std::function<void(int)> m_setCurrentIndex;
  std::function<void()> m_onBack;
  std::function<void(const QString&)> m_onDownload;
  std::function<QDateTime()> m_clock;
  std::optional<int> m_hoveredInput;
  std::optional<int> m_shownIndex;

  FloatingKeyCapture* m_keys;
  FloatingScreenQuickLook* m_quickLook;
  FloatingScreenHeader* m_header = nullptr;
  FloatingImageArea* m_imageArea = nullptr;
  FloatingThumbnailStrip* m_inputs = nullptr;
};
