#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <optional>

class BusyIndicator;
class FloatingDraggableImageView;
class QAbstractButton;
class QLabel;

// The 300-pt image area of the floating panel's history detail and result preview: a spinner
// while nothing is loaded, a hovered input image in place of the result, or the result in the
// drag-out view (a click asks for Quick Look); over it the counter capsule in the top-trailing
// corner and the round arrows, vertically centred 12 pt in from the sides.
class FloatingImageArea : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 300;

  struct Content {
    bool loading = false;
    // Shown in place of the image, without interaction.
    std::optional<QImage> input;
    // The result; a null image shows nothing.
    QImage image;
    QByteArray imageData;
    // "2/4"; empty for none.
    QString counter;
    bool canGoBackward = false;
    bool canGoForward = false;
    // Shown while neither loading nor an image shows: why there is none.
    QString failure;
  };

  explicit FloatingImageArea(QWidget* parent = nullptr);
  void setContent(const Content& content);
  const Content& content() const { return m_content; }

  FloatingDraggableImageView* imageView() const { return m_imageView; }
  QAbstractButton* backwardButton() const { return m_backward; }
  QAbstractButton* forwardButton() const { return m_forward; }
  BusyIndicator* spinner() const { return m_spinner; }
  QWidget* inputView() const { return m_input; }
  QWidget* counterView() const { return m_counter; }
  QLabel* failureView() const { return m_failure; }

 Q_SIGNALS:
  void backwardClicked();
  void forwardClicked();
  void imageClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  Content m_content;
  bool m_hasContent = false;
  BusyIndicator* m_spinner;
  QLabel* m_failure;
  QWidget* m_input;
  FloatingDraggableImageView* m_imageView;
  QWidget* m_counter;
  QAbstractButton* m_backward;
  QAbstractButton* m_forward;
};
