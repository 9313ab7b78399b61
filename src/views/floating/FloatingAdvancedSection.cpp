/*
 * Keeps a collapsible column of settings rows in step with the session, which holds the values and
 * the open state. A control writes to the session through its row's closure; in the other
 * direction, session signals lead to updateRows, which rebuilds stale rows and then runs each
 * row's refresh closure to set texts, slider positions and the switch. The recorded count of input
 * images doubles as the mark of whether the rows are current, with -1 for "must be built". Stale
 * rows of a closed section stay stale until it opens or an accessor asks for them.
 */
#include "views/floating/FloatingAdvancedSection.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <memory>

#include "services/SettingsManager.h"
#include "views/common/DisclosureToggle.h"
#include "views/common/SmallToggle.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingMenuButton.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/BlueToggle.h"
#include "views/generate/HapticFeedback.h"
#include "views/generate/OptionTexts.h"
#include "views/generate/SliderMapping.h"
#include "workspace/ModelSession.h"

namespace {

// The toggle's sizes in the panel.
const DisclosureToggle::Metrics kToggle{10, 9, 4, 6, FloatingAdvancedSection::kAnimationMs};
constexpr int kRowSpacing = 12;
constexpr int kRowsTop = 8;

// The slider of a row: its value is what the session stores (or the fallback), and each change
// of the stored value while on screen gives a tick; the first one after it came on screen only
// records.
class RowSlider : public QSlider {
 public:
  // Positions are whole steps from 0; the row's descriptor turns them into setting values, so one
  // key press or page step moves by one step of the setting.
  RowSlider(const SettingsManager& settings, QWidget* parent)
      : QSlider(Qt::Horizontal, parent), m_haptics(settings) {
    setSingleStep(1);
    setPageStep(1);
    setTracking(true);
  }
  // The value is kept even while hidden, because showEvent needs the latest one as its starting
  // point.
  void observe(const QVariant& stored) {
    m_stored = stored;
    if (isVisible())
      m_haptics.observe(stored);
    else
      m_haptics.forget();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QSlider::showEvent(event);
    // Forgetting first makes the next observation the silent one, so a value that changed while
    // the slider was hidden gives no tick when it appears.
    m_haptics.forget();
    m_haptics.observe(m_stored);
  }
  void hideEvent(QHideEvent* event) override {
    QSlider::hideEvent(event);
    m_haptics.forget();
  }

 private:
  HapticFeedback m_haptics;
  // Invalid while the session's field is empty, even though the slider then stands at a fallback.
  QVariant m_stored;
};

StyledLabel* rowTitle(const QString& text, QWidget* parent) {
  return new StyledLabel(text, 9, QFont::Medium, StyledLabel::Tone::primary, parent);
}

}  // namespace

// The parts of one row. Pointers that a kind of row has no use for stay null, and the accessors
// rely on that. The widgets belong to their Qt parents, so dropping a Row deletes nothing.
struct FloatingAdvancedSection::Row {
  QString title;
  // Parent of the row's other controls, so deleting it takes them along.
  QWidget* widget = nullptr;
  FloatingMenuButton* menu = nullptr;
  QSlider* slider = nullptr;
  StyledLabel* value = nullptr;
  SmallToggle* toggle = nullptr;
  // Holds plain pointers to the row's controls, so it must not run once the row's widget is
  // deleted.
  std::function<void(const ModelSession&)> refresh;
};

FloatingAdvancedSection::FloatingAdvancedSection(FloatingPanelHost& host, QWidget* parent)
    : QWidget(parent),
      m_host(host),
      m_toggle(new DisclosureToggle(title, kToggle, this)),
      m_rows(new QWidget(this)),
      m_rowLayout(new QVBoxLayout(m_rows)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(0);
  column->addWidget(m_toggle);
  column->addWidget(m_rows);
  m_rowLayout->setContentsMargins(0, kRowsTop, 0, 0);
  m_rowLayout->setSpacing(kRowSpacing);
  // Fixed vertically: the section takes just the height its layout asks for, which shrinks to the
  // toggle while the rows are hidden.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  ModelSession& session = host.session();
  // The click changes only the session; the toggle and the rows follow through
  // showAdvancedSettingsChanged. The flag is up just for the length of the setter call, so a
  // change that comes from elsewhere switches without animation.
  connect(m_toggle, &QAbstractButton::clicked, this, [this] {
    ModelSession& s = m_host.session();
    m_animateNext = true;
    s.setShowAdvancedSettings(!s.showAdvancedSettings());
    m_animateNext = false;
  });
  connect(&session, &ModelSession::showAdvancedSettingsChanged, this,
          [this] { showRows(m_animateNext); });
  connect(&session, &ModelSession::modelChanged, this, [this] {
    // A new model can have the same number of input images, so the count alone would not show that
    // the rows are stale. No list size equals -1, which forces new rows before any refresh closure
    // reads the new model's descriptors.
    m_inputCount = -1;
    refreshRows();
  });
  // Only the number of images counts for a rebuild: going from one to two replaces the rows, while
  // swapping one image for another just refreshes them.
  connect(&session, &ModelSession::inputsChanged, this, &FloatingAdvancedSection::refreshRows);
  // The session may already be open, in which case the rows are built here, without animation.
  showRows(false);
}

// Defined here because destroying the vector of rows needs the complete Row, which the header only
// declares.
FloatingAdvancedSection::~FloatingAdvancedSection() = default;

bool FloatingAdvancedSection::isShown(const ModelSession& session) {
  const AIModel::ModelParameters& p = session.model().parameters;
  // Tests whether each descriptor is present, not its value: a prompt expansion that is off by
  // default still counts.
  return p.guidanceScale || p.numInferenceSteps || p.strength || p.resolution ||
         p.enablePromptExpansion || p.quality || p.background;
}

QString FloatingAdvancedSection::resolutionLabel(const AIModel::ResolutionParameter& descriptor,
                                                 const std::optional<QString>& selected) {
  // The user's choice wins over the model's default, and "2K" serves when there is neither. A
  // value that matches no option, or whose option has no label, is shown as it is.
  const std::optional<QString> current = selected ? selected : descriptor.defaultValue;
  if (!current) return QStringLiteral("2K");
  const auto* option = OptionTexts::firstWithValue(descriptor.options, *current);
  return option && option->label ? *option->label : *current;
}

QString FloatingAdvancedSection::qualityEntry(const AIModel::QualityOption& option) {
  // An option labelled "High" with 4 credits reads "High (4 credits)"; without a credit figure it
  // reads just "High".
  QString text = option.label.value_or(OptionTexts::capitalized(option.value));
  // "credits" also after 1.
  if (option.credits) text += QStringLiteral(" (%1 credits)").arg(*option.credits);
  return text;
}

// Asks for the rows' own hidden flag, so an open section counts as shown even while the panel
// itself is off screen.
bool FloatingAdvancedSection::rowsShown() const { return !m_rows->isHidden(); }

bool FloatingAdvancedSection::rowsBuilt() const {
  return m_inputCount == m_host.session().inputImages().size();
}

// Builds the rows even while the section is closed. The reference, and the widgets reached through
// it, hold only until the next rebuild.
const std::vector<FloatingAdvancedSection::Row>& FloatingAdvancedSection::rows() {
  if (!rowsBuilt()) updateRows(true);
  return m_rowList;
}

QStringList FloatingAdvancedSection::rowTitles() {
  QStringList titles;
  for (const Row& row : rows()) titles << row.title;
  return titles;
}

// Null for an unknown title and also for a row without a menu, such as a slider row.
FloatingMenuButton* FloatingAdvancedSection::menu(const QString& rowTitle) {
  for (const Row& row : rows())
    if (row.title == rowTitle) return row.menu;
  return nullptr;
}

QSlider* FloatingAdvancedSection::slider(const QString& rowTitle) {
  for (const Row& row : rows())
    if (row.title == rowTitle) return row.slider;
  return nullptr;
}

// Only slider rows have a value label; a menu row gives an empty string, its text being on the
// button.
QString FloatingAdvancedSection::valueText(const QString& rowTitle) {
  for (const Row& row : rows())
    if (row.title == rowTitle && row.value) return row.value->text();
  return {};
}

SmallToggle* FloatingAdvancedSection::promptExpansionSwitch() {
  for (const Row& row : rows())
    if (row.toggle) return row.toggle;
  return nullptr;
}

// Reads the open state from the session instead of taking it as an argument, so the toggle and the
// rows cannot be given different states.
void FloatingAdvancedSection::showRows(bool animated) {
  const bool open = m_host.session().showAdvancedSettings();
  static_cast<DisclosureToggle*>(m_toggle)->turn(open, animated);
  // Built and brought up to date before they come on screen.
  if (open) refreshRows();
  m_rows->setVisible(open);
}

void FloatingAdvancedSection::addRow(Row row) {
  m_rowLayout->addWidget(row.widget);
  // A child added to a parent already on screen starts hidden, so rows rebuilt while the section
  // is open need this. Under a closed section the row appears later, together with its parent.
  row.widget->show();
  m_rowList.push_back(std::move(row));
}

void FloatingAdvancedSection::refreshRows() { updateRows(false); }

void FloatingAdvancedSection::updateRows(bool needed) {
  const ModelSession& session = m_host.session();
  if (!rowsBuilt()) {
    // Closed rows are never seen: they wait until the section opens or someone asks for them.
    if (!needed && !session.showAdvancedSettings()) return;
    m_inputCount = session.inputImages().size();
    rebuildRows();
  }
  // Also runs right after a build, since new rows come without label texts, slider positions or
  // switch state.
  for (const Row& row : std::as_const(m_rowList))
    if (row.refresh) row.refresh(session);
}

// Replaces all rows with those the current model calls for. The order of the blocks below is the
// order on screen.
void FloatingAdvancedSection::rebuildRows() {
  for (Row& row : m_rowList) {
    // Later, not now: the menu of an old row may still be open in its own event loop.
    row.widget->hide();
    row.widget->deleteLater();
  }
  // Emptied at once, so no refresh reaches the old widgets that wait for their deletion.
  m_rowList.clear();
  const AIModel::ModelParameters& p = m_host.session().model().parameters;
  const SettingsManager& settings = m_host.context().service<SettingsManager>();

  // A title over a menu; `write` stores the entry at index.
  const auto menuRow = [this](const QString& title, QList<FloatingMenuButton::Entry> entries,
                              std::function<void(ModelSession&, int)> write,
                              std::function<QString(const ModelSession&)> label) {
    Row row;
    row.title = title;
    row.widget = new QWidget(m_rows);
    auto* layout = new QVBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(rowTitle(title, row.widget));
    row.menu = new FloatingMenuButton(FloatingMenuButton::Look::advanced, 10, row.widget);
    row.menu->setEntries(entries);
    // The session is fetched at the moment of the choice. The button's text is not set here; it
    // follows when the row is refreshed.
    row.menu->onChoose = [this, write](int index) { write(m_host.session(), index); };
    layout->addWidget(row.menu);
    FloatingMenuButton* menu = row.menu;
    // Captures the button itself, as the local row is moved away on the next line.
    row.refresh = [menu, label](const ModelSession& s) { menu->setLabelText(label(s)); };
    addRow(std::move(row));
  };

  if (p.resolution) {
    QList<FloatingMenuButton::Entry> entries;
    for (const QString& text : OptionTexts::resolutionEntries(*p.resolution))
      entries.append({text});
    menuRow(
        resolutionTitle, entries,
        [](ModelSession& s, int index) {
          // The descriptor is read anew because a menu left open can outlive the model it was
          // built for. A missing descriptor or an index past the end then stores nothing. The
          // index counts in the options, so the menu entries must keep their order.
          const auto& d = s.model().parameters.resolution;
          if (d && index < d->options.size()) s.setSelectedResolution(d->options.at(index).value);
        },
        [](const ModelSession& s) {
          const auto& d = s.model().parameters.resolution;
          return d ? resolutionLabel(*d, s.selectedResolution()) : QString();
        });
  }
  if (p.quality) {
    QList<FloatingMenuButton::Entry> entries;
    for (const auto& option : p.quality->options) entries.append({qualityEntry(option)});
    menuRow(
        qualityTitle, entries,
        [](ModelSession& s, int index) {
          const auto& d = s.model().parameters.quality;
          if (d && index < d->options.size()) s.setSelectedQuality(d->options.at(index).value);
        },
        [](const ModelSession& s) {
          const auto& d = s.model().parameters.quality;
          return d ? OptionTexts::qualityChoiceText(*d, s.selectedQuality()) : QString();
        });
  }
  // Rows 3 and 4: the strings capitalised, stored as they are.
  const auto enumRow = [&menuRow](
                           const QString& title, const AIModel::EnumParameter& descriptor,
                           std::optional<AIModel::EnumParameter> AIModel::ModelParameters::*field,
                           void (ModelSession::*setter)(const std::optional<QString>&),
                           const std::optional<QString>& (ModelSession::*getter)() const,
                           const QString& fallback) {
    QList<FloatingMenuButton::Entry> entries;
    for (const QString& option : descriptor.options)
      entries.append({OptionTexts::enumItemText(option)});
    // The member pointers let one pair of closures serve both fields. They are captured by value,
    // since the closures live on after this function returns.
    menuRow(
        title, entries,
        [field, setter](ModelSession& s, int index) {
          const auto& d = s.model().parameters.*field;
          if (d && index < d->options.size()) (s.*setter)(d->options.at(index));
        },
        [field, getter, fallback](const ModelSession& s) {
          const auto& d = s.model().parameters.*field;
          const std::optional<QString>& selected = (s.*getter)();
          // The order is the user's choice, then the model's default, then the fixed fallback;
          // capitals are added for display only.
          return OptionTexts::capitalized(
              selected.value_or(d && d->defaultValue ? *d->defaultValue : fallback));
        });
  };
  if (p.background)
    enumRow(backgroundTitle, *p.background, &AIModel::ModelParameters::background,
            &ModelSession::setSelectedBackground, &ModelSession::selectedBackground,
            OptionTexts::fallbackBackground);
  if (p.inputFidelity)
    enumRow(inputFidelityTitle, *p.inputFidelity, &AIModel::ModelParameters::inputFidelity,
            &ModelSession::setSelectedInputFidelity, &ModelSession::selectedInputFidelity,
            OptionTexts::fallbackInputFidelity);

  // A title and the value over a slider; `shown` gives the value shown and the one stored.
  const auto sliderRow =
      [this, &settings](const SliderDescriptor& descriptor,
                        std::function<void(ModelSession&, int)> write,
                        std::function<std::pair<double, QVariant>(const ModelSession&)> shown) {
        Row row;
        row.title = descriptor.label;
        row.widget = new QWidget(m_rows);
        auto* layout = new QVBoxLayout(row.widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto* header = new QHBoxLayout;
        header->addWidget(rowTitle(descriptor.label, row.widget));
        header->addStretch(1);
        row.value =
            new StyledLabel(QString(), 9, QFont::DemiBold, StyledLabel::Tone::primary, row.widget);
        header->addWidget(row.value);
        layout->addLayout(header);
        auto* slider = new RowSlider(settings, row.widget);
        // A range that cannot form a slider (max below min) shows its value on a still slider.
        slider->setRange(0, descriptor.mapping.lastPosition());
        slider->setEnabled(descriptor.mapping.isUsable());
        layout->addWidget(slider);
        row.slider = slider;
        // Connected after the range is set, so setting up the slider writes nothing to the
        // session.
        connect(slider, &QSlider::valueChanged, this,
                [this, write](int position) { write(m_host.session(), position); });
        StyledLabel* value = row.value;
        row.refresh = [slider, value, descriptor, shown](const ModelSession& s) {
          const auto [number, stored] = shown(s);
          {
            // Without the blocker, setting the position would emit valueChanged and store the
            // fallback in a field the user never touched.
            const QSignalBlocker blocker(slider);
            slider->setValue(descriptor.mapping.position(number));
          }
          // Made from the number itself, not from the slider's position, which can only stand on
          // whole steps.
          value->setText(descriptor.valueText(number));
          // Gets the stored value, not the number shown, so an empty field stays distinct from a
          // stored value equal to the fallback.
          slider->observe(stored);
        };
        addRow(std::move(row));
      };
  const auto decimal = [](const std::optional<double>& value,
                          const AIModel::FloatRangeParameter& d) {
    // The first part is the number to show, the second what the session holds: with an empty field
    // there is still a number, but the variant is invalid.
    return std::pair<double, QVariant>(SliderDescriptor::shownValue(value, d.defaultValue, d.min),
                                       value ? QVariant(*value) : QVariant());
  };
  if (p.guidanceScale) {
    const SliderDescriptor d = SliderDescriptor::guidanceScale(*p.guidanceScale);
    // The descriptor is copied into the closure, so positions are read back with the same mapping
    // that set the slider's range.
    sliderRow(
        d, [d](ModelSession& s, int position) { s.setGuidanceScale(d.storedDecimal(position)); },
        [decimal](const ModelSession& s) {
          return decimal(s.guidanceScale(), *s.model().parameters.guidanceScale);
        });
  }
  if (p.numInferenceSteps) {
    const SliderDescriptor d = SliderDescriptor::inferenceSteps(*p.numInferenceSteps);
    sliderRow(
        d, [d](ModelSession& s, int position) { s.setNumInferenceSteps(d.storedWhole(position)); },
        [](const ModelSession& s) {
          const auto& r = *s.model().parameters.numInferenceSteps;
          const qint64 value =
              SliderDescriptor::shownValue(s.numInferenceSteps(), r.defaultValue, r.min);
          // The slider mapping works on doubles, while the stored part keeps the whole number.
          return std::pair<double, QVariant>(
              double(value), s.numInferenceSteps() ? QVariant(*s.numInferenceSteps()) : QVariant());
        });
  }
  if (p.strength) {
    const SliderDescriptor d = SliderDescriptor::strength(*p.strength);
    sliderRow(
        d, [d](ModelSession& s, int position) { s.setStrength(d.storedDecimal(position)); },
        [decimal](const ModelSession& s) {
          return decimal(s.strength(), *s.model().parameters.strength);
        });
  }
  if (p.enablePromptExpansion) {
    Row row;
    row.title = promptExpansionTitle;
    row.widget = new QWidget(m_rows);
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rowTitle(promptExpansionTitle, row.widget));
    layout->addStretch(1);
    auto* toggle = new BlueToggle(
        [this] {
          ModelSession& s = m_host.session();
          const auto& d = s.model().parameters.enablePromptExpansion;
          if (!d) return;
          // Flips the value in effect, not only a stored one: with an empty field and a default of
          // true, the first click stores false.
          s.setEnablePromptExpansion(!s.enablePromptExpansion().value_or(d->defaultValue));
        },
        row.widget);
    layout->addWidget(toggle);
    row.toggle = toggle;
    // The switch takes its state from the session here, with the descriptor's default while the
    // field is empty; the click handler above does not move it.
    row.refresh = [toggle](const ModelSession& s) {
      const auto& d = s.model().parameters.enablePromptExpansion;
      // Slides only where the user sees it change.
      if (d)
        toggle->setOn(s.enablePromptExpansion().value_or(d->defaultValue), toggle->isVisible());
    };
    addRow(std::move(row));
  }
}
