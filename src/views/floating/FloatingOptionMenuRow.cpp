/*
 * Places the model, aspect ratio and variation count menus side by side and keeps them in step
 * with the panel's session. A choice only writes to the session; modelChanged and inputsChanged
 * then run refresh, which sets the labels and refills the last two menus. Menus report positions,
 * so m_models and m_counts hold the lists their menus were last filled from, while the aspect
 * ratios are derived again from the session's model on each choice. The model list comes from the
 * workspace, at construction and whenever its menu opens.
 */
#include "views/floating/FloatingOptionMenuRow.h"

#include <QPointer>

#include "platform/Log.h"
#include "platform/Symbols.h"
#include "views/common/ProviderIconView.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingMenuButton.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/OptionTexts.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kModelIcon = 10;
constexpr int kEntryIcon = 12;
constexpr int kSymbol = 10;

// The name is captured by value because the returned function runs at later paints, long after
// this call has ended.
FloatingMenuButton::LeadingPicture symbolPicture(const QString& name) {
  return [name](const QColor& color, qreal dpr) {
    return Symbols::pixmap(name, QSize(kSymbol, kSymbol), color, dpr);
  };
}

}  // namespace

// The host is kept by reference and used by the menu callbacks and refresh, so it has to outlive
// this row.
FloatingOptionMenuRow::FloatingOptionMenuRow(FloatingPanelHost& host, QWidget* parent)
    : QWidget(parent),
      m_host(host),
      m_model(new FloatingMenuButton(FloatingMenuButton::Look::compact, 10, this)),
      m_aspect(new FloatingMenuButton(FloatingMenuButton::Look::compact, 11, this)),
      m_count(new FloatingMenuButton(FloatingMenuButton::Look::compact, 11, this)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_aspect->setLeadingPicture(symbolPicture(QStringLiteral("rectangle.ratio.16.to.9")), kSymbol, 4);
  m_count->setLeadingPicture(symbolPicture(QStringLiteral("square.on.square")), kSymbol, 4);

  // The catalog may change while the panel is open: the list is read when the menu opens.
  m_model->onAboutToShow = [this] { fillModelEntries(true); };
  m_model->onChoose = [this](int index) {
    if (index < m_models.size()) selectModel(m_models.at(index));
  };
  m_aspect->onChoose = [this](int index) {
    ModelSession& session = m_host.session();
    const auto options = OptionTexts::aspectRatioOptions(session.model().parameters);
    // The custom entry stands after the regular options, in the order refresh adds them: with five
    // options, positions 0 to 4 pick an option and 5 means custom.
    if (index < options.size())
      session.setSelectedAspectRatio(options.at(index).value);
    else if (session.model().parameters.supportsCustomAspectRatio.value_or(false))
      session.setSelectedAspectRatio(OptionTexts::custom);
  };
  m_count->onChoose = [this](int index) {
    if (index < m_counts.size()) selectVariationCount(m_counts.at(index));
  };

  ModelSession& session = host.session();
  connect(&session, &ModelSession::modelChanged, this, &FloatingOptionMenuRow::refresh);
  connect(&session, &ModelSession::inputsChanged, this, &FloatingOptionMenuRow::refresh);
  // The icons are drawn when the menu opens, in the colours of that moment.
  fillModelEntries(false);
  refresh();
}

void FloatingOptionMenuRow::fillModelEntries(bool withIcons) {
  // Replaced together with the entries and in the same order, since onChoose looks up the menu's
  // position in this list.
  m_models = m_host.workspace().availableModels();
  const QColor color = viewstyle::primaryText(m_model);
  const qreal dpr = devicePixelRatioF();
  QList<FloatingMenuButton::Entry> entries;
  for (const AIModel& model : std::as_const(m_models))
    entries.append({model.name, withIcons ? QIcon(ProviderIconView::iconPixmap(
                                                model.provider, kEntryIcon, color, dpr))
                                          : QIcon()});
  m_model->setEntries(entries);
}

void FloatingOptionMenuRow::selectModel(const AIModel& model) {
  // The session resets the inputs only for another model.
  m_host.session().setModel(model);
}

void FloatingOptionMenuRow::selectVariationCount(qint64 count) {
  ModelSession& session = m_host.session();
  // Logged before the write, while the session still holds the old count.
  pictavo::logLine(QStringLiteral("🔢 FloatingPanel: Variation count changing from %1 to %2")
                       .arg(session.variationCount())
                       .arg(count));
  session.setVariationCount(count);
}

// Lists the counts from the model's minimum to its maximum, cut off at kMaxVariationEntries so a
// huge range cannot flood the menu. Without a range the result runs from 1 to 4.
QList<qint64> FloatingOptionMenuRow::variationCounts(const AIModel::ModelParameters& parameters) {
  const qint64 low = parameters.numImages ? parameters.numImages->min : 1;
  const qint64 high = parameters.numImages ? parameters.numImages->max : 4;
  QList<qint64> counts;
  for (qint64 n = low; counts.size() < kMaxVariationEntries; ++n) {
    counts << n;
    // Tested after the append, so a maximum below the minimum still yields the minimum, and before
    // the increment, so n never steps past the upper end.
    if (n >= high) break;
  }
  return counts;
}

QString FloatingOptionMenuRow::aspectRatioDisplayText(const AIModel::ModelParameters& parameters,
                                                      const QString& selectedAspectRatio) {
  return OptionTexts::aspectRatioDisplayLabel(selectedAspectRatio,
                                              OptionTexts::aspectRatioOptions(parameters));
}

void FloatingOptionMenuRow::refresh() {
  const ModelSession& session = m_host.session();
  const AIModel& model = session.model();
  const AIModel::ModelParameters& p = model.parameters;
  // Copied for the picture function below, which runs at paint time and must not hold a reference
  // into the session's model.
  const QString provider = model.provider;
  m_model->setLabelText(model.name);
  m_model->setLeadingPicture(
      [provider](const QColor& color, qreal dpr) {
        return ProviderIconView::iconPixmap(provider, kModelIcon, color, dpr);
      },
      kModelIcon, 3);

  QList<FloatingMenuButton::Entry> aspect;
  for (const auto& option : OptionTexts::aspectRatioOptions(p))
    aspect.append({OptionTexts::displayText(option)});
  // Has to stay last, because onChoose takes a position past the regular options as custom.
  if (p.supportsCustomAspectRatio.value_or(false))
    aspect.append({OptionTexts::custom, QIcon(), true});
  m_aspect->setEntries(aspect);
  m_aspect->setLabelText(aspectRatioDisplayText(p, session.selectedAspectRatio()));

  m_counts = variationCounts(p);
  QList<FloatingMenuButton::Entry> counts;
  for (qint64 n : std::as_const(m_counts)) counts.append({QString::number(n) + u'x'});
  m_count->setEntries(counts);
  // As stored: nothing clamps it into the menu's range.
  m_count->setLabelText(QString::number(session.variationCount()) + u'x');
}

void FloatingOptionMenuRow::layoutMenus() {
  // The model menu gets half of what the gaps leave, the other two about a quarter each. The last
  // takes the rounding remainder: 201 splits into 100, 50 and 51. A row narrower than its gaps
  // makes this negative, and the menus are clamped to zero width.
  const int w = width() - 2 * kSpacing;
  const int model = qMax(0, w / 2);
  const int quarter = qMax(0, (w - model) / 2);
  const int last = qMax(0, w - model - quarter);
  m_model->setGeometry(0, 0, model, kHeight);
  m_aspect->setGeometry(model + kSpacing, 0, quarter, kHeight);
  m_count->setGeometry(model + quarter + 2 * kSpacing, 0, last, kHeight);
}

void FloatingOptionMenuRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutMenus();
}

QSize FloatingOptionMenuRow::sizeHint() const {
  // Twice the model menu's hint, because layoutMenus gives that menu half the row: a hint of 90
  // asks for 180 plus the gaps.
  return {m_model->sizeHint().width() * 2 + 2 * kSpacing, kHeight};
}

// Zero width lets the panel squeeze the row freely; the compact menus elide their labels.
QSize FloatingOptionMenuRow::minimumSizeHint() const { return {0, kHeight}; }
