/*
 * Builds a row of thumbnails from a list of images and reports which one was clicked or is under
 * the pointer, depending on the mode. Each thumbnail carries its index as the "position" property,
 * which links the widgets to the mark and to the hover signal. Setting an equal list again only
 * moves the mark, so a caller may pass the whole state on each refresh without the widgets being
 * replaced under the pointer.
 */
#include "views/floating/FloatingThumbnailStrip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "views/floating/FloatingDetailStyle.h"
#include "views/history/DetailThumbnail.h"

namespace {

// Without scroll bars the wheel is the way along the row: a vertical turn moves it sideways.
class SidewaysScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = horizontalScrollBar();
    // A row that fits has nowhere to scroll, so the event is left for the widgets around the
    // strip, such as a scrolling column.
    if (bar->maximum() <= 0) {
      event->ignore();
      return;
    }
    const QPoint delta = event->angleDelta();
    // The larger axis wins, so a trackpad's sideways swipe works as well as a wheel. One usual
    // wheel notch of 120 moves the row by 60 pixels.
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    bar->setValue(bar->value() - step / 2);
    event->accept();
  }
};

}  // namespace

FloatingThumbnailStrip::FloatingThumbnailStrip(Mode mode, const QString& title, QWidget* parent)
    : QWidget(parent), m_mode(mode) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  m_title = floatingdetail::sectionTitle(title, this);
  m_title->setContentsMargins(10, 0, 10, 0);
  column->addWidget(m_title);
  m_scroll = new SidewaysScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setFocusPolicy(Qt::NoFocus);
  m_scroll->setFixedHeight(kThumbnailSize);
  m_scroll->setWidgetResizable(true);
  m_scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(m_scroll);
}

void FloatingThumbnailStrip::setTitle(const QString& title) { m_title->setText(title.toUpper()); }

QString FloatingThumbnailStrip::title() const { return m_title->text(); }

void FloatingThumbnailStrip::setImages(const QList<QImage>& images, int marked) {
  // Without the m_row test, a first call with an empty list would equal the initial m_images and
  // never build a row.
  if (m_row && images == m_images) {
    setMarked(marked);
    return;
  }
  m_images = images;
  m_marked = marked;
  auto* row = new QWidget;
  row->setAutoFillBackground(false);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 0, 10, 0);
  line->setSpacing(6);
  for (int i = 0; i < images.size(); ++i) {
    auto* thumb = new DetailThumbnail(images[i], kThumbnailSize, DetailThumbnail::Outline::always,
                                      i == marked, row);
    thumb->setObjectName(QStringLiteral("thumbnail%1").arg(i));
    thumb->setProperty("position", i);
    if (m_mode == Mode::select) {
      thumb->setCursor(Qt::PointingHandCursor);
      connect(thumb, &QAbstractButton::clicked, this, [this, i] { Q_EMIT clicked(i); });
    } else {
      thumb->setAttribute(Qt::WA_Hover);
      // Hover strips have no click connection; eventFilter turns the thumbnails' enter and leave
      // events into hovered().
      thumb->installEventFilter(this);
    }
    line->addWidget(thumb);
  }
  line->addStretch(1);
  // The old row goes out of the tree at once, so nothing finds it before it is deleted.
  if (QWidget* old = m_scroll->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  m_row = row;
  m_scroll->setWidget(row);
}

void FloatingThumbnailStrip::setMarked(int marked) {
  m_marked = marked;
  if (!m_row) return;
  for (auto* thumb : m_row->findChildren<DetailThumbnail*>())
    thumb->setMarked(thumb->property("position").toInt() == marked);
}

QWidget* FloatingThumbnailStrip::thumbnail(int index) const {
  return m_row ? m_row->findChild<QWidget*>(QStringLiteral("thumbnail%1").arg(index)) : nullptr;
}

bool FloatingThumbnailStrip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) Q_EMIT hovered(watched->property("position").toInt());
  // Hide counts as leaving, because a thumbnail that vanishes under the pointer may get no Leave.
  // Replacing a visible row therefore emits hovered(-1) from inside setImages.
  if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) Q_EMIT hovered(-1);
  return QWidget::eventFilter(watched, event);
}
