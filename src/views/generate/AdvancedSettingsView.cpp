/*
 * Shows a collapsible column of controls for the optional parameters that the session's model
 * offers. Values travel in a circle: a control's callback writes to the session, and refresh, the
 * callback given to m_binding, copies the session's values back into the controls through
 * updateValues. The controls are built lazily, on the first expansion, and thrown away when
 * bodyKey says that the set of blocks or their ranges differ. The expanded state lives in the
 * session, so the header click only flips it there and showBody follows the session's signal.
 */
#include "views/generate/AdvancedSettingsView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "platform/Symbols.h"
#include "views/common/DisclosureToggle.h"
#include "views/common/SmallToggle.h"
#include "views/common/ViewStyle.h"
#include "views/generate/BlueToggle.h"
#include "views/generate/HapticFeedback.h"
#include "views/generate/OptionMenuButton.h"
#include "views/generate/OptionTexts.h"
#include "views/generate/ParameterSlider.h"
#include "views/generate/SectionHeaderView.h"
#include "workspace/ModelSession.h"

namespace {

// 17 significant digits tell any two different doubles apart, so two different ranges cannot end
// up with the same text in bodyKey.
QString number(double value) { return QString::number(value, 'g', 17); }

}  // namespace

AdvancedSettingsView::AdvancedSettingsView(ModelSession* session, const SettingsManager& settings,
                                           QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_header(new DisclosureToggle(title, DisclosureToggle::Metrics{}, this)),
      m_body(new QWidget(this)),
      m_blocks(new QVBoxLayout(m_body)),
      m_fade(new QGraphicsOpacityEffect(m_body)),
      m_fadeAnimation(new QVariantAnimation(this)),
      m_binding(this, [this] { refresh(); }) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(m_header);
  column->addWidget(m_body);
  m_blocks->setContentsMargins(0, 8, 0, 0);
  m_blocks->setSpacing(16);
  // The effect is enabled only during a fade; otherwise the body is painted directly, without the
  // detour through an offscreen picture.
  m_fade->setEnabled(false);
  m_body->setGraphicsEffect(m_fade);
  m_body->hide();
  m_fadeAnimation->setDuration(kAnimationMs);
  m_fadeAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_fadeAnimation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { m_fade->setOpacity(v.toReal()); });
  // Only a fade that runs to its end gets here. After a collapse this is what hides the body,
  // which has to stay visible while it fades out.
  connect(m_fadeAnimation, &QVariantAnimation::finished, this, [this] {
    m_fade->setEnabled(false);
    m_body->setVisible(isExpanded());
  });
  connect(m_header, &QAbstractButton::clicked, this, &AdvancedSettingsView::toggleExpanded);
  // Comes last, because showBody already uses the header, the effect and the animation.
  setSession(session);
}

void AdvancedSettingsView::setSession(ModelSession* session) {
  // Without this the previous session could still open or close the section. On the first call the
  // connection is empty, and Qt ignores that.
  disconnect(m_expandedConnection);
  // Another tab: its blocks are built afresh, so its values only record.
  m_bodyKey.clear();
  m_binding.bind(session);
  if (session)
    m_expandedConnection = connect(session, &ModelSession::showAdvancedSettingsChanged, this,
                                   [this] { showBody(isExpanded(), m_animateNext); });
  // The new session's state is taken over without a fade; no session counts as collapsed.
  showBody(isExpanded(), false);
}

void AdvancedSettingsView::hapticFeedback() const { HapticFeedback::hapticFeedback(m_settings); }

bool AdvancedSettingsView::isExpanded() const {
  const ModelSession* s = session();
  return s && s->showAdvancedSettings();
}

// Read from the model and not from the widgets, so the answer is the same while the section is
// collapsed. buildBody repeats this order by hand: a new parameter has to go into both at the same
// place.
QStringList AdvancedSettingsView::blockLabels() const {
  const ModelSession* s = session();
  if (!s) return {};
  // The order the blocks are built in.
  const auto& p = s->model().parameters;
  QStringList labels;
  if (p.guidanceScale) labels << SliderDescriptor::guidanceScaleLabel;
  if (p.numInferenceSteps) labels << SliderDescriptor::inferenceStepsLabel;
  if (p.strength) labels << SliderDescriptor::strengthLabel;
  if (p.enablePromptExpansion) labels << promptExpansionLabel;
  if (p.quality) labels << qualityLabel;
  if (p.background) labels << backgroundLabel;
  if (p.inputFidelity) labels << inputFidelityLabel;
  return labels;
}

void AdvancedSettingsView::toggleExpanded() {
  ModelSession* s = session();
  if (!s) return;
  // Set only around the setter. The slot connected in setSession reads it when the change signal
  // arrives, so a click fades, while a change made elsewhere switches at once.
  m_animateNext = true;
  s->setShowAdvancedSettings(!s->showAdvancedSettings());
  m_animateNext = false;
}

void AdvancedSettingsView::showBody(bool expanded, bool animated) {
  // First expansion since the blocks were last cleared. Fresh controls carry no values yet, hence
  // updateValues right after.
  if (expanded && !m_bodyBuilt) {
    buildBody();
    updateValues();
  }
  static_cast<DisclosureToggle*>(m_header)->turn(expanded, animated);
  // Stopping early emits no finished signal, so each path below has to settle the effect and the
  // visibility itself.
  m_fadeAnimation->stop();
  if (!animated) {
    m_fade->setEnabled(false);
    m_body->setVisible(expanded);
    return;
  }
  // Opacity is set before the effect is enabled and the body shown, so that no frame appears with
  // the value left from the last fade. A fade starts from 0 or 1 even if it interrupts another.
  m_fade->setOpacity(expanded ? 0.0 : 1.0);
  m_fade->setEnabled(true);
  m_body->setVisible(true);
  m_fadeAnimation->setStartValue(expanded ? 0.0 : 1.0);
  m_fadeAnimation->setEndValue(expanded ? 1.0 : 0.0);
  m_fadeAnimation->start();
}

// Describes what the blocks are built from. Two input images, a guidance scale from 1 to 20
// without a step and a quality menu give "advanced-2|g1:20:-1|q". Current values and menu options
// are left out, since updateValues sets them on each refresh; a changed number of input images
// does cause a rebuild. The key is empty only without a session.
QString AdvancedSettingsView::bodyKey() const {
  const ModelSession* s = session();
  if (!s) return QString();
  const auto& p = s->model().parameters;
  QStringList parts{QStringLiteral("advanced-") + QString::number(s->inputImages().size())};
  if (p.guidanceScale)
    parts << QStringLiteral("g%1:%2:%3")
                 .arg(number(p.guidanceScale->min), number(p.guidanceScale->max),
                      number(p.guidanceScale->step.value_or(-1)));
  if (p.numInferenceSteps)
    parts << QStringLiteral("n%1:%2").arg(p.numInferenceSteps->min).arg(p.numInferenceSteps->max);
  if (p.strength)
    parts << QStringLiteral("s%1:%2:%3")
                 .arg(number(p.strength->min), number(p.strength->max),
                      number(p.strength->step.value_or(-1)));
  if (p.enablePromptExpansion) parts << QStringLiteral("e");
  if (p.quality) parts << QStringLiteral("q");
  if (p.background) parts << QStringLiteral("b");
  if (p.inputFidelity) parts << QStringLiteral("f");
  return parts.join(u'|');
}

// The control is created as a child of m_body, but the layout moves it into the block, so deleting
// the block later takes the control with it.
void AdvancedSettingsView::addBlock(const QString& label, const QString& help, QWidget* control) {
  auto* block = new QWidget(m_body);
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new SectionHeaderView(label, false, help, block));
  // The switch sits at the left; sliders and menus take the width.
  layout->addWidget(control, 0,
                    qobject_cast<SmallToggle*>(control) ? Qt::AlignLeft : Qt::Alignment());
  m_blocks->addWidget(block);
  // Blocks built while the section is on screen show at once.
  block->show();
}

void AdvancedSettingsView::clearBody() {
  m_bodyBuilt = false;
  // Later, not now: a menu of the old blocks may still be open in its own event loop.
  while (QLayoutItem* item = m_blocks->takeAt(0)) {
    // Hidden now, because deletion waits for the event loop and the old block would otherwise show
    // beside the new ones. The layout item does not own its widget, so the two are disposed of
    // separately.
    item->widget()->hide();
    item->widget()->deleteLater();
    delete item;
  }
  // The old controls still exist for a moment; null pointers keep updateValues away from them and
  // mark the parameters that the next model lacks.
  m_guidance = nullptr;
  m_steps = nullptr;
  m_strength = nullptr;
  m_expansion = nullptr;
  m_quality = nullptr;
  m_background = nullptr;
  m_fidelity = nullptr;
}

void AdvancedSettingsView::buildBody() {
  clearBody();
  const ModelSession* s = session();
  if (!s) return;
  // Set only once there is a session, so a call without one leaves the body marked as not built.
  m_bodyBuilt = true;
  const auto& p = s->model().parameters;
  const auto slider = [this](const SliderDescriptor& descriptor) {
    auto* control = new ParameterSlider(m_settings, m_body);
    control->setDescriptor(descriptor);
    return control;
  };
  if (p.guidanceScale) {
    m_guidance = slider(SliderDescriptor::guidanceScale(*p.guidanceScale));
    m_guidance->onMoved = [this](int position) {
      // The session is asked for at each move and not captured, since another may be bound, or
      // none, by the time the slider reports. The descriptor turns the slider's position into the
      // value to store.
      if (ModelSession* s = session())
        s->setGuidanceScale(m_guidance->descriptor().storedDecimal(position));
    };
    addBlock(SliderDescriptor::guidanceScaleLabel,
             QStringLiteral("Controls how closely the image follows the prompt. Higher values "
                            "produce images more aligned with the prompt but may reduce "
                            "creativity."),
             m_guidance);
  }
  if (p.numInferenceSteps) {
    m_steps = slider(SliderDescriptor::inferenceSteps(*p.numInferenceSteps));
    m_steps->onMoved = [this](int position) {
      if (ModelSession* s = session())
        s->setNumInferenceSteps(m_steps->descriptor().storedWhole(position));
    };
    addBlock(SliderDescriptor::inferenceStepsLabel,
             QStringLiteral("Number of denoising steps. More steps generally produce higher "
                            "quality images but take longer to generate."),
             m_steps);
  }
  if (p.strength) {
    m_strength = slider(SliderDescriptor::strength(*p.strength));
    m_strength->onMoved = [this](int position) {
      if (ModelSession* s = session())
        s->setStrength(m_strength->descriptor().storedDecimal(position));
    };
    addBlock(SliderDescriptor::strengthLabel,
             QStringLiteral("Controls how much the output differs from the input image. Higher "
                            "values allow more creative changes, lower values preserve more of "
                            "the original."),
             m_strength);
  }
  if (p.enablePromptExpansion) {
    m_expansion = new BlueToggle(
        [this] {
          ModelSession* s = session();
          // The model is checked again at click time because it may have changed since the switch
          // was built. A setting not yet chosen counts as the model's default: with a default of
          // true, the first click stores false.
          if (!s || !s->model().parameters.enablePromptExpansion) return;
          s->setEnablePromptExpansion(!s->enablePromptExpansion().value_or(
              s->model().parameters.enablePromptExpansion->defaultValue));
        },
        m_body);
    addBlock(promptExpansionLabel,
             QStringLiteral("Automatically enhances your prompt with additional details to "
                            "improve image quality and creativity."),
             m_expansion);
  }
  // Shared by the three menus. Each passes its own write step, which receives the session bound at
  // the moment of choice, so none of them holds on to an old one.
  const auto menu = [this](auto write) {
    auto* control = new OptionMenuButton(m_body);
    control->onChoose = [this, write](int index) {
      if (ModelSession* s = session()) write(*s, index);
    };
    return control;
  };
  if (p.quality) {
    m_quality = menu([](ModelSession& s, int index) {
      // A choice from a menu of the previous model's blocks finds no descriptor.
      const auto& descriptor = s.model().parameters.quality;
      // The index is checked against the current list, which may be shorter than the one the menu
      // was opened with.
      if (descriptor && index < descriptor->options.size())
        s.setSelectedQuality(descriptor->options.at(index).value);
    });
    addBlock(qualityLabel,
             QStringLiteral("Higher quality produces better images but costs more credits."),
             m_quality);
  }
  if (p.background) {
    m_background = menu([](ModelSession& s, int index) {
      const auto& descriptor = s.model().parameters.background;
      if (descriptor && index < descriptor->options.size())
        s.setSelectedBackground(descriptor->options.at(index));
    });
    addBlock(backgroundLabel,
             QStringLiteral("Choose transparent for images without background, or opaque for "
                            "solid backgrounds."),
             m_background);
  }
  if (p.inputFidelity) {
    m_fidelity = menu([](ModelSession& s, int index) {
      const auto& descriptor = s.model().parameters.inputFidelity;
      if (descriptor && index < descriptor->options.size())
        s.setSelectedInputFidelity(descriptor->options.at(index));
    });
    addBlock(inputFidelityLabel,
             QStringLiteral("High fidelity preserves more details from the input image."),
             m_fidelity);
  }
}

void AdvancedSettingsView::refresh() {
  const ModelSession* s = session();
  const bool shown = s && s->hasAdvancedSettings();
  // Shown again only where it hid itself, so a view without a parent never opens a window.
  if (!shown) {
    // The flag remembers that the hiding was done here, so refresh does not bring back a view that
    // its owner has hidden. Blocks and key are kept: if the next model yields the same key, they
    // are used again.
    if (!m_hiddenByModel) {
      hide();
      m_hiddenByModel = true;
    }
    return;
  }
  if (m_hiddenByModel) {
    m_hiddenByModel = false;
    setHidden(false);
  }
  const QString key = bodyKey();
  if (key != m_bodyKey) {
    // Stored even while collapsed. clearBody has reset m_bodyBuilt, and that makes showBody build
    // the blocks at the next expansion.
    m_bodyKey = key;
    // Built only while expanded: a collapsed section (the usual case) costs a model change
    // nothing, and the blocks of the previous model never show the new one's values.
    clearBody();
    if (isExpanded()) {
      buildBody();
      // Built anew: the expanded state comes from the session, with nothing carried over.
      showBody(true, false);
    }
  }
  if (m_bodyBuilt) updateValues();
}

void AdvancedSettingsView::updateValues() {
  const ModelSession* s = session();
  if (!s) return;
  const auto& p = s->model().parameters;
  // An unset value is shown through the parameter's default and minimum. The last argument is then
  // an invalid QVariant, which keeps "nothing stored" distinct from a stored value that happens to
  // equal the default.
  const auto showDecimal = [](ParameterSlider* control, const std::optional<double>& value,
                              const AIModel::FloatRangeParameter& d) {
    const double shown = SliderDescriptor::shownValue(value, d.defaultValue, d.min);
    control->setShownValue(shown, control->descriptor().valueText(shown),
                           value ? QVariant(*value) : QVariant());
  };
  // Both the control and the parameter are checked: the pointer is null for a block that was not
  // built, and the optional must hold a value before it is dereferenced.
  if (m_guidance && p.guidanceScale) showDecimal(m_guidance, s->guidanceScale(), *p.guidanceScale);
  if (m_strength && p.strength) showDecimal(m_strength, s->strength(), *p.strength);
  if (m_steps && p.numInferenceSteps) {
    const auto& d = *p.numInferenceSteps;
    const qint64 shown =
        SliderDescriptor::shownValue(s->numInferenceSteps(), d.defaultValue, d.min);
    m_steps->setShownValue(double(shown), SliderDescriptor::valueText(shown),
                           s->numInferenceSteps() ? QVariant(*s->numInferenceSteps()) : QVariant());
  }
  if (m_expansion && p.enablePromptExpansion)
    m_expansion->setOn(s->enablePromptExpansion().value_or(p.enablePromptExpansion->defaultValue));
  if (m_quality && p.quality) {
    // Refilled each time: the key holds just "q", so two models with different quality options may
    // share the same menu.
    QStringList items;
    for (const auto& option : p.quality->options) items << OptionTexts::qualityItemText(option);
    m_quality->setItems(items);
    m_quality->setCurrentText(OptionTexts::qualityChoiceText(*p.quality, s->selectedQuality()));
  }
  const auto enumItems = [](const AIModel::EnumParameter& d) {
    QStringList items;
    for (const QString& option : d.options) items << OptionTexts::enumItemText(option);
    return items;
  };
  if (m_background && p.background) {
    m_background->setItems(enumItems(*p.background));
    m_background->setCurrentText(
        OptionTexts::backgroundChoiceText(*p.background, s->selectedBackground()));
  }
  if (m_fidelity && p.inputFidelity) {
    m_fidelity->setItems(enumItems(*p.inputFidelity));
    m_fidelity->setCurrentText(
        OptionTexts::inputFidelityChoiceText(*p.inputFidelity, s->selectedInputFidelity()));
  }
}
