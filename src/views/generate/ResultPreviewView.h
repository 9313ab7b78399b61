#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class BusyIndicator;
class ModelSession;
class ResultPreviewView;
class SingleImageView;

// What the preview square shows; the first state that applies wins.
enum class ResultPreviewState { spinner, failed, examplePlaceholders, logo, tiles };

// The content of the preview square: a spinner, the failure, one placeholder per example output
// while an example loads, the logo, or up to four result tiles (one fills the square, two split
// it, three put one over two, four form a 2 x 2 grid). Children are made again only when the
// state or the tile arrangement changes; otherwise they are updated in place.
class ResultPreviewView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpacing = 8;
  static constexpr int kLogoSize = 80;
  static constexpr int kPlaceholderRadius = 8;
  static inline const QString logoPath = QStringLiteral(":/images/LogoPetals.svg");

  ResultPreviewView(std::function<void(int)> onImageTap,
                    std::function<void(const QString&)> onDownloadComplete,
                    QWidget* parent = nullptr);

  // Shows the session's current state (none: the logo).
  void refresh(const ModelSession* session);

  ResultPreviewState state() const { return m_state; }
  // The failure's message, when the failed state has one.
  const std::optional<QString>& failureMessage() const { return m_failure; }
  // The heading over it.
  QString failureTitle() const;
  int placeholderCount() const { return m_placeholders; }
  QList<SingleImageView*> tiles() const;
  BusyIndicator* spinner() const { return m_spinner; }

  // Where the tiles of a square of this side go, for n results.
  static QList<QRect> tileRects(int side, qsizetype count);
  static QList<QRect> placeholderRects(int side, int count);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void clearChildren();
  void placeChildren();
  void paintFailure(QPainter& painter);

  std::function<void(int)> m_onImageTap;
  std::function<void(const QString&)> m_onDownloadComplete;
  std::optional<ResultPreviewState> m_built;
  ResultPreviewState m_state = ResultPreviewState::logo;
  std::optional<QString> m_failure;
  int m_placeholders = 0;
  BusyIndicator* m_spinner = nullptr;
  QList<BusyIndicator*> m_placeholderSpinners;
  QList<QPointer<SingleImageView>> m_tiles;
};

// The preview square: side = previewSide(panel width), a faint fill and border while the
// session has no results and is not generating, clipped to a rounded rectangle.
class ResultPreviewContainerView : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kCornerRadius = 6;

  ResultPreviewContainerView(std::function<void(int)> onImageTap,
                             std::function<void(const QString&)> onDownloadComplete,
                             QWidget* parent = nullptr);

  void setSide(int side);
  int side() const { return width(); }
  void refresh(const ModelSession* session);
  bool isFramed() const { return m_framed; }
  ResultPreviewView* content() const { return m_content; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ResultPreviewView* m_content;
  bool m_framed = true;
};
