/*
 * Builds the input image section and keeps its header in step with the session's model. The drop
 * target holds the header and the upload area, so a drop anywhere on them reaches addDroppedImages
 * and from there the session. Drag reports go through setIsDragging, which tells the upload area
 * and starts the fade that paintEvent reads. The header is read again on a session switch and on
 * modelChanged.
 */
#include "views/generate/InputImageSectionView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ImageDropView.h"
#include "views/generate/InputImageCountLabel.h"
#include "views/generate/InputImageStyle.h"
#include "views/generate/InputImageText.h"
#include "workspace/ModelSession.h"

InputImageSectionView::InputImageSectionView(ModelSession* session,
                                             ImageUploadAreaView::Actions actions,
                                             QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_drop = new ImageDropView;
  outer->addWidget(m_drop);

  auto* column = new QVBoxLayout(m_drop);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(4);
  header->addWidget(new StyledLabel(QStringLiteral("Input Image"), 13, QFont::Medium));
  m_required = new StyledLabel(QStringLiteral("*"), 14, QFont::DemiBold);
  m_count = new StyledLabel(QString(), 11, QFont::Normal, StyledLabel::Tone::secondary);
  header->addWidget(m_required);
  header->addWidget(m_count);
  header->addStretch(1);
  column->addLayout(header);
  // Read before the next line moves actions away; after the move this callback could be empty.
  m_drop->setOnLoadFailed(actions.reportLoadFailure);
  m_area = new ImageUploadAreaView(session, std::move(actions));
  column->addWidget(m_area);

  inputimagestyle::setUpFade(m_drag, this, [this] { update(); });
  m_drop->setOnDraggingChanged([this](bool dragging) { setIsDragging(dragging); });
  m_drop->setOnLoadingChanged([this](bool loading) { m_isLoadingImage = loading; });
  m_drop->setOnImagesDropped([this](const QList<InputImage>& images) { addDroppedImages(images); });

  // Comes last because it uses the area, the marker and the count label made above.
  setSession(session);
}

void InputImageSectionView::setSession(ModelSession* session) {
  // The previous session must stop refreshing this header. On the first call the connection is
  // still empty and the disconnect does nothing.
  disconnect(m_modelConnection);
  m_session = session;
  if (m_session)
    m_modelConnection = connect(m_session, &ModelSession::modelChanged, this,
                                &InputImageSectionView::refreshHeader);
  m_area->setSession(session);
  refreshHeader();
}

void InputImageSectionView::refreshHeader() {
  // Without a session the header is worked out from default parameters.
  const AIModel::ModelParameters parameters =
      m_session ? m_session->model().parameters : AIModel::ModelParameters{};
  m_required->setFixedColor(generatecolors::systemColor(generatecolors::SystemColor::red).resolved(this));
  m_required->setVisible(parameters.inputImagesRequired.value_or(false));
  const std::optional<QString> count = InputImageCountLabel::text(parameters);
  m_count->setText(count.value_or(QString()));
  m_count->setVisible(count.has_value());
}

// The marker's colour is fixed once resolved, so a palette change has to resolve it again.
void InputImageSectionView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange)
    m_required->setFixedColor(generatecolors::systemColor(generatecolors::SystemColor::red).resolved(this));
}

void InputImageSectionView::setIsDragging(bool dragging) {
  // A repeated report would otherwise restart the fade.
  if (dragging == m_isDragging) return;
  m_isDragging = dragging;
  m_area->setSectionIsDragging(dragging);
  inputimagestyle::fadeTo(m_drag, dragging);
}

void InputImageSectionView::addDroppedImages(const QList<InputImage>& images) {
  // The session is held by a QPointer, so a drop after its destruction is discarded here.
  if (!m_session) return;
  m_session->addInputImages(images);
  pictavo::logLine(QStringLiteral("✅ Image(s) added via section drop. Total: %1")
                       .arg(m_session->inputImages().size()));
}

void InputImageSectionView::paintEvent(QPaintEvent*) {
  const qreal t = inputimagestyle::fadeValue(m_drag, m_isDragging);
  if (t <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor blue = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this);
  painter.setPen(QPen(viewstyle::withAlpha(blue, 0.5 * t), 2));
  painter.setBrush(Qt::NoBrush);
  // The pen is 2 wide and centred on its path, so an inset of 1 keeps the stroke inside the
  // widget; radius 7 on the path gives 8 at the outer edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
}
