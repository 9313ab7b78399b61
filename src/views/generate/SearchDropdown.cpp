/*
 * Shows the candidate models as a scrolling column of rows, or a message when there are none. A
 * change of models or of search text leads into rebuild(), which picks the rows to show, reuses
 * those whose model is unchanged, deletes the rest and fixes the widget's height. The rounded
 * background is painted here and the hairline by a child widget on top, because the rows would
 * cover anything the list itself painted at its edge.
 */
#include "views/generate/SearchDropdown.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "services/CardStyle.h"
#include "services/SettingsManager.h"
#include "views/common/StyledLabel.h"
#include "views/generate/ModelRowItem.h"

namespace {
constexpr qreal kRadius = 10;
constexpr int kEmptyPadding = 20;

QPainterPath listShape(const QRectF& rect) { return cardShape(rect, kRadius); }

// The hairline drawn over the rows, which never receives the pointer.
class ListOutline : public QWidget {
 public:
  explicit ListOutline(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    cardStyleBorder(painter, QRectF(rect()), kRadius, this);
  }
};

}  // namespace

SearchDropdown::SearchDropdown(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(true);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_scroll->setAutoFillBackground(false);
  m_column = new QWidget;
  m_column->setAutoFillBackground(false);
  m_columnLayout = new QVBoxLayout(m_column);
  m_columnLayout->setContentsMargins(0, 0, 0, 0);
  m_columnLayout->setSpacing(0);
  // The stretch stays the last item, so a few rows keep to the top; rebuild() inserts rows before
  // it.
  m_columnLayout->addStretch(1);
  m_scroll->setWidget(m_column);
  m_empty = new StyledLabel(QStringLiteral("No models found"), 13, QFont::Normal,
                            StyledLabel::Tone::secondary, this);
  m_empty->setAlignment(Qt::AlignCenter);
  m_outline = new ListOutline(this);
  m_outline->setObjectName(QStringLiteral("searchListOutline"));
  // Needs the children made above; with no models yet it shows the message and sets the matching
  // height.
  rebuild();
}

QList<AIModel> SearchDropdown::displayedModels(const QList<AIModel>& models,
                                               const QString& searchText) {
  // A list shorter than the limit is returned whole.
  if (searchText.isEmpty()) return models.mid(0, kEmptyTextCount);
  return models;
}

int SearchDropdown::listHeight(qsizetype rows) {
  // 3 rows give 180; 7 rows would need 420 and are held at 400, so the last ones scroll.
  return int(qMin<qsizetype>(kRowHeight * rows, kMaxHeight));
}

void SearchDropdown::setModels(const QList<AIModel>& models) {
  // An equal list returns early, which also keeps the scroll position that rebuild() resets.
  if (models == m_models) return;
  m_models = models;
  rebuild();
}

void SearchDropdown::setSearchText(const QString& text) {
  if (text == m_searchText) return;
  m_searchText = text;
  rebuild();
}

QList<ModelRowItem*> SearchDropdown::rows() const { return m_shown; }

bool SearchDropdown::showsNoModels() const { return m_shown.isEmpty(); }

void SearchDropdown::rebuild() {
  const QList<AIModel> shown = displayedModels();
  for (ModelRowItem* row : std::as_const(m_shown)) {
    m_columnLayout->removeWidget(row);
    row->hide();
  }
  QHash<QString, ModelRowItem*> kept;
  m_shown.clear();
  for (const AIModel& model : shown) {
    // Taking a row out of m_rows marks it as reused: whatever is still in there after the loop is
    // no longer shown and gets deleted.
    ModelRowItem* row = m_rows.take(model.id);
    // A catalog change to the same model gets a fresh row.
    if (row && !(row->model() == model)) {
      delete row;
      row = nullptr;
    }
    if (!row) {
      row = new ModelRowItem(model, m_column);
      connect(row, &ModelRowItem::selected, this, &SearchDropdown::modelSelected);
      row->setFillShape([this](const QWidget* item) {
        // The list's outline moved into the row's own coordinates: for a row 120 below the list's
        // top it is shifted up by 120. It is worked out at each call, so it follows scrolling and
        // resizing.
        return listShape(QRectF(rect())).translated(-QPointF(item->mapTo(this, QPoint(0, 0))));
      });
    }
    kept.insert(model.id, row);
    // Before the stretch: with only the stretch left, the first row goes to index 0, the next to
    // 1.
    m_columnLayout->insertWidget(m_columnLayout->count() - 1, row);
    row->show();
    m_shown.append(row);
  }
  qDeleteAll(m_rows);
  m_rows = kept;
  m_scroll->setVisible(!m_shown.isEmpty());
  m_empty->setVisible(m_shown.isEmpty());
  m_scroll->verticalScrollBar()->setValue(0);
  // After m_shown is filled, since sizeHint() reads it.
  setFixedHeight(sizeHint().height());
  update();
}

QSize SearchDropdown::sizeHint() const {
  if (m_shown.isEmpty()) return {500, m_empty->sizeHint().height() + 2 * kEmptyPadding};
  return {500, listHeight(m_shown.size())};
}

void SearchDropdown::resizeEvent(QResizeEvent*) {
  m_scroll->setGeometry(rect());
  // The height includes the padding twice, so the label is left exactly its own hint.
  m_empty->setGeometry(0, kEmptyPadding, width(), qMax(0, height() - 2 * kEmptyPadding));
  m_outline->setGeometry(rect());
  m_outline->raise();
}

void SearchDropdown::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(listShape(QRectF(rect())), SettingsManager::appBackground().resolved(this));
}
