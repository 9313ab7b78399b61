#include "views/history/GenerationDetailSidebar.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "platform/Symbols.h"
#include "services/SettingsManager.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/history/DetailRow.h"
#include "views/history/GenerationDetailRules.h"

namespace {

constexpr int kThumb = 50;

// A 50-point thumbnail: the image filling a rounded square (radius 6), outlined by its role.
class Thumbnail : public QAbstractButton {
 public:
  enum class Role { variation, input };
  Thumbnail(const QImage& image, Role role, bool marked, QWidget* parent)
      : QAbstractButton(parent), m_image(image), m_role(role), m_marked(marked) {
    setProperty("thumbnail", true);
    setFixedSize(kThumb, kThumb);
    setFocusPolicy(Qt::NoFocus);
    setCursor(role == Role::variation ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }

  void setMarked(bool marked) {
    if (marked == m_marked) return;
    m_marked = marked;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    painter.setClipPath(clip);
    if (!m_image.isNull()) {
      const QSizeF filled =
          QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      const QRectF target(box.center() - QPointF(filled.width() / 2, filled.height() / 2), filled);
      painter.drawImage(target, m_image);
    }
    painter.setClipping(false);
    QColor stroke;
    qreal line = 2;
    if (m_role == Role::variation) {
      if (m_marked) stroke = palette().color(QPalette::Highlight);
    } else if (m_marked) {
      stroke = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this);
    } else {
      stroke = viewstyle::withAlpha(viewstyle::primaryText(this), 0.1);
      line = 1;
    }
    if (!stroke.isValid()) return;
    painter.setPen(QPen(stroke, line));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = line / 2;
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), 6 - inset, 6 - inset);
  }

 private:
  QImage m_image;
  Role m_role;
  bool m_marked;
};

// The prompt: plain text that wraps anywhere it must (a long word never runs out of the
// sidebar) and can be selected and copied, as tall as its text.
class PromptText : public QTextEdit {
 public:
  PromptText(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(viewstyle::systemFont(13));
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setPlainText(text);
    applyColors();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    QTextDocument* doc = document()->clone();
    doc->setTextWidth(w);
    const int h = int(std::ceil(doc->size().height()));
    delete doc;
    return h;
  }
  QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 200)}; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The text takes the palette's label colour at paint time, also after a theme switch.
    if (m_color != viewstyle::primaryText(parentWidget())) applyColors();
    QTextEdit::paintEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    const int h = heightForWidth(event->size().width());
    if (h != height()) setFixedHeight(h);
  }

 private:
  // The primary label colour of the palette on no fill of its own, again after a theme switch.
  void applyColors() {
    m_color = viewstyle::primaryText(parentWidget());
    QPalette p = palette();
    p.setColor(QPalette::Text, m_color);
    p.setColor(QPalette::Base, QColor(0, 0, 0, 0));
    setPalette(p);
    // The document keeps a colour of its own for text already laid out; give it the new one.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setForeground(m_color);
    all.mergeCharFormat(format);
  }
  QColor m_color;
};

QWidget* section(const QString& header, int spacing, QWidget* parent, QVBoxLayout** body) {
  auto* widget = new QWidget(parent);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  auto* title =
      new StyledLabel(header.toUpper(), 11, QFont::DemiBold, StyledLabel::Tone::secondary, widget);
  title->setObjectName(QStringLiteral("sectionHeader"));
  column->addWidget(title);
  *body = column;
  return widget;
}

// A system symbol in the secondary label colour, tinted at every paint.
class SymbolView : public QWidget {
 public:
  SymbolView(const QString& name, int points, QWidget* parent) : QWidget(parent), m_name(name) {
    setFixedSize(points, points);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(
        0, 0, Symbols::pixmap(m_name, size(), viewstyle::secondaryText(this), devicePixelRatioF()));
  }

 private:
  QString m_name;
};

// The section's own rule below it, in the sidebar's hairline colour.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), viewstyle::withAlpha(viewstyle::primaryText(this), 0.1));
  }
};

QWidget* withDivider(QWidget* content, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);
  content->setParent(holder);
  column->addWidget(content);
  column->addWidget(new Divider(holder));
  return holder;
}

}  // namespace

GenerationDetailSidebar::GenerationDetailSidebar(QWidget* parent)
    : QWidget(parent),
      m_scroll(new QScrollArea(this)),
      m_variations(new QWidget),
      m_inputs(new QWidget),
      m_text(new QWidget) {
  setObjectName(QStringLiteral("sidebar"));
  setFixedWidth(width);
  auto* outer = new QVBoxLayout(this);
  // The hairline along the left edge lies outside the scrolling content.
  outer->setContentsMargins(1, 0, 0, 0);
  outer->addWidget(m_scroll);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFocusPolicy(Qt::NoFocus);
  m_scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("sidebarContent"));
  content->setAutoFillBackground(false);
  m_column = new QVBoxLayout(content);
  m_column->setContentsMargins(24, 24, 24, 24);
  m_column->setSpacing(20);
  for (QWidget* part : {m_variations, m_inputs, m_text}) {
    part->setParent(content);
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(part);
  }
  m_variations->setObjectName(QStringLiteral("variationsPart"));
  m_inputs->setObjectName(QStringLiteral("inputsPart"));
  m_text->setObjectName(QStringLiteral("textPart"));
  m_column->addStretch(1);
  m_scroll->setWidget(content);
}

void GenerationDetailSidebar::setContent(const Content& content) {
  const Content old = std::exchange(m_content, content);
  const bool first = std::exchange(m_first, false);
  const auto idOf = [](const Content& c) { return c.generation ? c.generation->id : std::nullopt; };
  // Thumbnails are rebuilt only for other images; the current and the hovered one are marked in
  // place, so the widget under the pointer (or the one just clicked) is never replaced.
  if (first || idOf(old) != idOf(content) || old.images != content.images)
    rebuildVariations();
  else
    markThumbnails(m_variations, content.currentImageIndex);
  if (first || old.generation != content.generation || old.inputImages != content.inputImages)
    rebuildInputs();
  else
    markThumbnails(m_inputs, content.hoveredInputImageIndex.value_or(-1));
  if (first || old.generation != content.generation) rebuildText();
}

void GenerationDetailSidebar::markThumbnails(QWidget* part, int marked) {
  for (QAbstractButton* button : part->findChildren<QAbstractButton*>()) {
    if (!button->property("thumbnail").toBool()) continue;
    static_cast<Thumbnail*>(button)->setMarked(button->property("position").toInt() == marked);
  }
}

namespace {
void clearPart(QWidget* part) {
  QLayout* layout = part->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Out of the tree at once, so nothing finds the old part before it is deleted.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}
}  // namespace

void GenerationDetailSidebar::rebuildVariations() {
  clearPart(m_variations);
  const int count = int(m_content.images.size());
  m_variations->setVisible(count >= 2);
  if (count < 2) return;
  QVBoxLayout* body = nullptr;
  QWidget* sec = section(QStringLiteral("Variations"), 8, m_variations, &body);
  sec->setObjectName(QStringLiteral("variationsSection"));
  // Four to a line at most, so the thumbnails never run past the sidebar's width.
  QHBoxLayout* row = nullptr;
  for (int i = 0; i < count; ++i) {
    if (i % 4 == 0) {
      row = new QHBoxLayout;
      row->setSpacing(12);
      body->addLayout(row);
    }
    auto* thumb = new Thumbnail(m_content.images[i], Thumbnail::Role::variation,
                                i == m_content.currentImageIndex, sec);
    thumb->setObjectName(QStringLiteral("variation%1").arg(i));
    thumb->setProperty("position", i);
    connect(thumb, &QAbstractButton::clicked, this, [this, i] { Q_EMIT variationClicked(i); });
    row->addWidget(thumb);
    if (i == count - 1) row->addStretch(1);
  }
  m_variations->layout()->addWidget(withDivider(sec, m_variations));
}

void GenerationDetailSidebar::rebuildInputs() {
  clearPart(m_inputs);
  const auto& g = m_content.generation;
  const bool shown = g && g->inputImageUrls && !g->inputImageUrls->isEmpty();
  m_inputs->setVisible(shown);
  if (!shown) return;
  QVBoxLayout* body = nullptr;
  QWidget* sec = section(generationdetail::inputHeader(*g), 8, m_inputs, &body);
  sec->setObjectName(QStringLiteral("inputsSection"));
  auto* strip = new QScrollArea(sec);
  strip->setObjectName(QStringLiteral("inputStrip"));
  strip->setFrameShape(QFrame::NoFrame);
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setFocusPolicy(Qt::NoFocus);
  strip->setFixedHeight(kThumb);
  strip->viewport()->setAutoFillBackground(false);
  auto* row = new QWidget;
  row->setAutoFillBackground(false);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  for (int i = 0; i < m_content.inputImages.size(); ++i) {
    auto* thumb = new Thumbnail(m_content.inputImages[i], Thumbnail::Role::input,
                                m_content.hoveredInputImageIndex == i, row);
    thumb->setObjectName(QStringLiteral("input%1").arg(i));
    thumb->setAttribute(Qt::WA_Hover);
    thumb->installEventFilter(this);
    thumb->setProperty("position", i);
    line->addWidget(thumb);
  }
  line->addStretch(1);
  strip->setWidget(row);
  strip->setWidgetResizable(true);
  body->addWidget(strip);
  m_inputs->layout()->addWidget(withDivider(sec, m_inputs));
}

bool GenerationDetailSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) Q_EMIT inputHovered(watched->property("position").toInt());
  if (event->type() == QEvent::Leave) Q_EMIT inputHovered(-1);
  return QWidget::eventFilter(watched, event);
}

void GenerationDetailSidebar::rebuildText() {
  clearPart(m_text);
  if (!m_content.generation) return;
  const GenerationItem& g = *m_content.generation;
  auto* holder = new QWidget(m_text);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);

  QVBoxLayout* body = nullptr;
  QWidget* prompt = section(QStringLiteral("Prompt"), 8, holder, &body);
  auto* text = new PromptText(g.prompt.isEmpty() ? QStringLiteral("No prompt") : g.prompt, prompt);
  text->setObjectName(QStringLiteral("promptText"));
  body->addWidget(text);
  column->addWidget(prompt);
  column->addWidget(new Divider(holder));

  QWidget* model = section(QStringLiteral("Model"), 8, holder, &body);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  auto* cpu = new SymbolView(QStringLiteral("cpu"), 12, model);
  cpu->setObjectName(QStringLiteral("cpuSymbol"));
  line->addWidget(cpu, 0, Qt::AlignVCenter);
  auto* name = new StyledLabel(g.modelName, 13, QFont::Medium, StyledLabel::Tone::primary, model);
  name->setObjectName(QStringLiteral("modelName"));
  name->setWordWrap(true);
  line->addWidget(name, 1, Qt::AlignVCenter);
  body->addLayout(line);
  column->addWidget(model);
  column->addWidget(new Divider(holder));

  QWidget* details = section(QStringLiteral("Details"), 12, holder, &body);
  details->setObjectName(QStringLiteral("detailsSection"));
  auto* rows = new QVBoxLayout;
  rows->setSpacing(10);
  for (const auto& [label, value] : generationdetail::detailRows(g))
    rows->addWidget(new DetailRow(label, value, details));
  body->addLayout(rows);
  column->addWidget(details);
  m_text->layout()->addWidget(holder);
}

void GenerationDetailSidebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, 1, height()), SettingsManager::hairlineBorder().resolved(this));
}
