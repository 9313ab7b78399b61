/*
 * Builds the sidebar as three parts stacked in one scrolling column and keeps them in step with
 * the last content it was given. setContent() compares the new content with the old and either
 * rebuilds a part from m_content or only moves the marks on its thumbnails. The sidebar changes no
 * selection itself: clicks and hovering go out as signals, and the marks move when the owner
 * answers with new content. Thumbnails carry their index in the "position" property, which marking
 * and the hover filter both rely on.
 */
#include "views/history/GenerationDetailSidebar.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/Symbols.h"
#include "services/SettingsManager.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/history/DetailRow.h"
#include "views/history/DetailThumbnail.h"
#include "views/history/GenerationDetailRules.h"
#include "views/history/HairlineDivider.h"
#include "views/history/SelectablePromptText.h"

namespace {

constexpr int kThumb = 50;

// Returns the section's widget and hands its column out through body, with the title already in
// it, so what the caller adds lands below the header.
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

// Takes the content over into a holder together with its line, so hiding or clearing the part
// removes both and no stray divider is left.
QWidget* withDivider(QWidget* content, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);
  content->setParent(holder);
  column->addWidget(content);
  column->addWidget(new HairlineDivider(holder));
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
  // The class's own constant, 300, which hides QWidget::width() inside this class.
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
  // The order of this list is the order from top to bottom. The parts stay for the sidebar's whole
  // life and only their contents are replaced, so a rebuilt part keeps its place.
  for (QWidget* part : {m_variations, m_inputs, m_text}) {
    part->setParent(content);
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(part);
  }
  m_variations->setObjectName(QStringLiteral("variationsPart"));
  m_inputs->setObjectName(QStringLiteral("inputsPart"));
  m_text->setObjectName(QStringLiteral("textPart"));
  // Takes up the spare height, so short content stays at the top instead of spreading out.
  m_column->addStretch(1);
  m_scroll->setWidget(content);
}

void GenerationDetailSidebar::setContent(const Content& content) {
  // Stored before anything is rebuilt, because the rebuild methods read m_content and not the
  // argument. The first call builds all three parts even when the content equals the empty one
  // m_content starts with.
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

// Searches all levels below the part, as the thumbnails sit inside sections and strips. A marked
// value of -1 clears every mark, since positions start at 0.
void GenerationDetailSidebar::markThumbnails(QWidget* part, int marked) {
  for (QAbstractButton* button : part->findChildren<QAbstractButton*>()) {
    // Only buttons with this property set may reach the cast below, which does not check the type.
    if (!button->property("thumbnail").toBool()) continue;
    static_cast<DetailThumbnail*>(button)->setMarked(button->property("position").toInt() ==
                                                     marked);
  }
}

namespace {
// Empties the part's layout but keeps the layout itself for the next build. A layout item does not
// own its widget, so the two are disposed of separately; the widget is deleted later because the
// rebuild may have been started by an event of something inside it.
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
  // A single image needs no choice, and a hidden part takes no room or spacing in the column.
  m_variations->setVisible(count >= 2);
  if (count < 2) return;
  QVBoxLayout* body = nullptr;
  QWidget* sec = section(QStringLiteral("Variations"), 8, m_variations, &body);
  sec->setObjectName(QStringLiteral("variationsSection"));
  // Four to a line at most, so the thumbnails never run past the sidebar's width.
  QHBoxLayout* row = nullptr;
  for (int i = 0; i < count; ++i) {
    // The column is 300 - 1 - 48 = 251 wide. Four thumbnails take 4 * 50 + 3 * 12 = 236 and fit,
    // while five would need 298.
    if (i % 4 == 0) {
      row = new QHBoxLayout;
      row->setSpacing(12);
      body->addLayout(row);
    }
    auto* thumb =
        new DetailThumbnail(m_content.images[i], kThumb, DetailThumbnail::Outline::markedOnly,
                            i == m_content.currentImageIndex, sec);
    thumb->setCursor(Qt::PointingHandCursor);
    thumb->setObjectName(QStringLiteral("variation%1").arg(i));
    thumb->setProperty("position", i);
    connect(thumb, &QAbstractButton::clicked, this, [this, i] { Q_EMIT variationClicked(i); });
    row->addWidget(thumb);
    // Keeps an unfinished last line to the left: of six images, the fifth and sixth stand under
    // the first and second.
    if (i == count - 1) row->addStretch(1);
  }
  m_variations->layout()->addWidget(withDivider(sec, m_variations));
}

void GenerationDetailSidebar::rebuildInputs() {
  clearPart(m_inputs);
  const auto& g = m_content.generation;
  // Decided by the URLs and not by the loaded pictures, so the section stands with an empty strip
  // of full height until the pictures arrive.
  const bool shown = g && g->inputImageUrls && !g->inputImageUrls->isEmpty();
  m_inputs->setVisible(shown);
  if (!shown) return;
  QVBoxLayout* body = nullptr;
  QWidget* sec = section(generationdetail::inputHeader(*g), 8, m_inputs, &body);
  sec->setObjectName(QStringLiteral("inputsSection"));
  // Inputs stay on one line however many there are; without scroll bars the strip keeps exactly
  // the height of a thumbnail.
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
    auto* thumb =
        new DetailThumbnail(m_content.inputImages[i], kThumb, DetailThumbnail::Outline::always,
                            m_content.hoveredInputImageIndex == i, row);
    thumb->setObjectName(QStringLiteral("input%1").arg(i));
    thumb->setAttribute(Qt::WA_Hover);
    // The thumbnails' enter and leave events then pass through eventFilter(), which turns them
    // into inputHovered().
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

// Only reports and never consumes, so the thumbnails still get their own hover events. Moving from
// one thumbnail to the next sends -1 for the one left and then the new position.
bool GenerationDetailSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) Q_EMIT inputHovered(watched->property("position").toInt());
  if (event->type() == QEvent::Leave) Q_EMIT inputHovered(-1);
  return QWidget::eventFilter(watched, event);
}

void GenerationDetailSidebar::rebuildText() {
  clearPart(m_text);
  // Without a generation the part stays empty, its old contents already removed.
  if (!m_content.generation) return;
  const GenerationItem& g = *m_content.generation;
  auto* holder = new QWidget(m_text);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);

  QVBoxLayout* body = nullptr;
  QWidget* prompt = section(QStringLiteral("Prompt"), 8, holder, &body);
  auto* text = new SelectablePromptText(g.prompt.isEmpty() ? QStringLiteral("No prompt") : g.prompt,
                                        13, prompt);
  text->setObjectName(QStringLiteral("promptText"));
  body->addWidget(text);
  column->addWidget(prompt);
  column->addWidget(new HairlineDivider(holder));

  // Points body at the new section's column, so whatever belongs to the prompt must have been
  // added before this.
  QWidget* model = section(QStringLiteral("Model"), 8, holder, &body);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  auto* cpu = new SymbolView(QStringLiteral("cpu"), 12, model);
  cpu->setObjectName(QStringLiteral("cpuSymbol"));
  line->addWidget(cpu, 0, Qt::AlignVCenter);
  auto* name = new StyledLabel(g.modelName, 13, QFont::Medium, StyledLabel::Tone::primary, model);
  name->setObjectName(QStringLiteral("modelName"));
  // A long model name wraps beside the symbol instead of widening the content past the sidebar.
  name->setWordWrap(true);
  line->addWidget(name, 1, Qt::AlignVCenter);
  body->addLayout(line);
  column->addWidget(model);
  column->addWidget(new HairlineDivider(holder));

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
  // Fills the one-point column that the outer layout's left margin keeps free of the scroll area.
  painter.fillRect(QRect(0, 0, 1, height()), SettingsManager::hairlineBorder().resolved(this));
}
