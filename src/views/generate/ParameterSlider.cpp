#include "views/generate/ParameterSlider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStyleOptionSlider>

#include "platform/Log.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

namespace {

// The filled part of the groove in the system blue of the appearance it is drawn in.
class BlueSlider : public QSlider {
 public:
  explicit BlueSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    option.palette = bluePalette(option.palette, this);
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
  }

 private:
  // The style caches its drawn groove and handle by the palette's identity. One palette, shared
  // by every slider and kept until the colours it comes from change, keeps those hits: a palette
  // made afresh per paint or per slider would miss that cache on every paint of a new column.
  static QPalette bluePalette(const QPalette& source, const QWidget* widget) {
    static qint64 s_source = 0;
    static QRgb s_blue = 0;
    static QPalette s_palette;
    const QColor blue =
        generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(widget);
    if (s_source != source.cacheKey() || s_blue != blue.rgba()) {
      s_source = source.cacheKey();
      s_blue = blue.rgba();
      s_palette = source;
      s_palette.setColor(QPalette::Highlight, blue);
    }
    return s_palette;
  }
};

}  // namespace

ParameterSlider::ParameterSlider(const SettingsManager& settings, QWidget* parent)
    : QWidget(parent),
      m_descriptor{QString(), SliderMapping(0, 0, 1)},
      m_slider(new BlueSlider(this)),
      m_value(new StyledLabel(QString(), 12, QFont::Medium)),
      m_haptics(settings) {
  m_slider->setSingleStep(1);
  m_slider->setPageStep(1);
  m_slider->setTracking(true);
  m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_slider, 1);
  row->addWidget(m_value);
  connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
    if (onMoved) onMoved(position);
  });
}

QString ParameterSlider::descriptorKey(const SliderDescriptor& descriptor) const {
  const auto& m = descriptor.mapping;
  return descriptor.label + u'|' + QString::number(m.minimum(), 'g', 17) + u'|' +
         QString::number(m.maximum(), 'g', 17) + u'|' + QString::number(m.step(), 'g', 17);
}

void ParameterSlider::setDescriptor(const SliderDescriptor& descriptor) {
  const QString key = descriptorKey(descriptor);
  if (key == m_key) return;
  m_key = key;
  m_descriptor = descriptor;
  m_value->setMinimumWidth(descriptor.valueBoxWidth);
  const QSignalBlocker blocker(m_slider);
  m_slider->setRange(0, descriptor.mapping.lastPosition());
  m_slider->setEnabled(descriptor.mapping.isUsable());
  if (const auto warning = descriptor.warningLine()) pictavo::logLine(*warning);
}

void ParameterSlider::setShownValue(double value, const QString& text, const QVariant& stored) {
  {
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(m_descriptor.mapping.position(value));
  }
  m_value->setText(text);
  m_stored = stored;
  if (isVisible())
    m_haptics.observe(stored);
  else
    m_haptics.forget();
}

QString ParameterSlider::valueText() const { return m_value->text(); }

void ParameterSlider::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_haptics.forget();
  m_haptics.observe(m_stored);
}

void ParameterSlider::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_haptics.forget();
}
