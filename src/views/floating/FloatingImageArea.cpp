/*
 * Stacks a spinner, a failure text, an input image and a result image in one fixed-height area,
 * with a counter and two arrows on top. Each setContent call stores the new content, works out
 * which children show, and ends in place(), which sets their geometry by hand because there is no
 * layout. A resize runs place() again. Clicks on the arrows and the image only go out as signals,
 * so a new picture or counter appears when the owner calls setContent again.
 */
#include "views/floating/FloatingImageArea.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

#include "views/common/BusyIndicator.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingButtonLabels.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/history/FittedImageView.h"

namespace {

// "2/4" in white on a capsule of black at 60 %.
class CounterCapsule : public QWidget {
 public:
  explicit CounterCapsule(QWidget* parent) : QWidget(parent) {
    // Clicks and drags that start on the capsule reach the image view beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(viewstyle::systemFont(10, QFont::DemiBold));
  }
  void setText(const QString& text) {
    m_text = text;
    setAccessibleName(text);
    // The widget takes its size from the text, so its right edge is off until the area's place()
    // moves it.
    resize(sizeHint());
    update();
  }
  QString text() const { return m_text; }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 16, metrics.height() + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    const QRectF box(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  QString m_text;
};

}  // namespace

FloatingImageArea::FloatingImageArea(QWidget* parent)
    : QWidget(parent),
      m_spinner(new BusyIndicator(20, this)),
      m_failure(new StyledLabel(QString(), 11, QFont::Normal, StyledLabel::Tone::secondary, this)),
      m_input(new FittedImageView(this)),
      m_imageView(new FloatingDraggableImageView(this)),
      m_counter(new CounterCapsule(this)),
      m_backward(chevronButtonLabel(QStringLiteral("chevron.left"), this)),
      m_forward(chevronButtonLabel(QStringLiteral("chevron.right"), this)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_spinner->setObjectName(QStringLiteral("imageSpinner"));
  m_failure->setObjectName(QStringLiteral("imageFailure"));
  m_failure->setAlignment(Qt::AlignCenter);
  m_failure->setWordWrap(true);
  m_input->setObjectName(QStringLiteral("inputImage"));
  m_input->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_imageView->setObjectName(QStringLiteral("resultImage"));
  m_counter->setObjectName(QStringLiteral("imageCounter"));
  m_backward->setObjectName(QStringLiteral("previousButton"));
  m_forward->setObjectName(QStringLiteral("nextButton"));
  m_backward->setToolTip(QStringLiteral("Previous"));
  m_forward->setToolTip(QStringLiteral("Next"));
  connect(m_backward, &QAbstractButton::clicked, this, &FloatingImageArea::backwardClicked);
  connect(m_forward, &QAbstractButton::clicked, this, &FloatingImageArea::forwardClicked);
  connect(m_imageView, &FloatingDraggableImageView::clicked, this,
          &FloatingImageArea::imageClicked);
  // The default content hides every child until the owner's first call.
  setContent({});
}

void FloatingImageArea::setContent(const Content& content) {
  // Compared before m_content is overwritten below. cacheKey tells shared image data, not equal
  // pixels, while the bytes are compared by value. A call that changes only the counter or the
  // input leaves the result view's image alone.
  const bool imageChanged = !m_hasContent ||
                            content.image.cacheKey() != m_content.image.cacheKey() ||
                            content.imageData != m_content.imageData;
  m_content = content;
  m_hasContent = true;
  // Loading wins over the input, and the input over the result. With both images set, the result
  // view is hidden but keeps its image, so clearing the input shows it again without another
  // setImage.
  const bool showingInput = !content.loading && content.input.has_value();
  const bool showingImage = !content.loading && !showingInput && !content.image.isNull();
  m_spinner->setVisible(content.loading);
  m_failure->setText(content.failure);
  m_failure->setVisible(!content.loading && !showingInput && !showingImage &&
                        !content.failure.isEmpty());
  // The cast relies on the constructor having built m_input as a FittedImageView.
  if (showingInput) static_cast<FittedImageView*>(m_input)->setImage(*content.input);
  m_input->setVisible(showingInput);
  if (imageChanged) m_imageView->setImage(content.image, content.imageData);
  m_imageView->setVisible(showingImage);
  static_cast<CounterCapsule*>(m_counter)->setText(content.counter);
  m_counter->setVisible(!content.loading && !content.counter.isEmpty());
  m_backward->setVisible(!content.loading && content.canGoBackward);
  m_forward->setVisible(!content.loading && content.canGoForward);
  // The counter's width may have changed with its text, so its right-aligned position is worked
  // out anew.
  place();
}

void FloatingImageArea::resizeEvent(QResizeEvent*) { place(); }

void FloatingImageArea::place() {
  m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
  m_failure->setGeometry(rect().adjusted(16, 0, -16, 0));
  m_input->setGeometry(rect());
  m_imageView->setGeometry(rect());
  m_counter->move(width() - 10 - m_counter->width(), 10);
  // Both arrows take the backward button's size: at 32 by 32 in a 400 by 300 area they sit at x 12
  // and 356, y 134.
  const QSize arrow = m_backward->sizeHint();
  m_backward->setGeometry(12, (height() - arrow.height()) / 2, arrow.width(), arrow.height());
  m_forward->setGeometry(width() - 12 - arrow.width(), (height() - arrow.height()) / 2,
                         arrow.width(), arrow.height());
  // The image views fill the whole area, so the counter and arrows must be above them to be seen
  // and clicked.
  m_counter->raise();
  m_backward->raise();
  m_forward->raise();
}
