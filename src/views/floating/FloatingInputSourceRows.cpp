#include "views/floating/FloatingInputSourceRows.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "views/common/ViewStyle.h"
#include "views/floating/FloatingControlStyle.h"
#include "views/floating/FloatingInputActions.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ImageSourceButton.h"
#include "views/generate/InputImageText.h"
#include "workspace/ModelSession.h"

namespace {

constexpr qreal kRadius = 5;
constexpr int kRowSpacing = 4;
constexpr int kRowsApart = 8;  // the column's own spacing between its rows

ImageSourceButton* sourceButton(const QString& title, const QString& symbol) {
  ImageSourceButton::Look look;
  look.points = 10;
  look.weight = QFont::Normal;
  look.symbolGap = 3;
  look.radius = kRadius;
  look.content = [](const ImageSourceButton& b) { return viewstyle::primaryText(&b); };
  look.fill = [](const ImageSourceButton& b) { return floatingcontrolstyle::materialFill(&b); };
  auto* button = new ImageSourceButton(title, symbol, std::move(look), 8, 5);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The URL field: 11 points on the material, its placeholder drawn at each paint in the
// secondary colour at half strength, so it follows a theme switch.
class URLField : public QLineEdit {
 public:
  URLField() {
    setFrame(false);
    setFont(viewstyle::systemFont(11));
    // 8 × 5 around the text, less what the line edit keeps itself.
    setTextMargins(6, 4, 6, 4);
    setAccessibleName(QStringLiteral("Image URL"));
    QPalette plain = palette();
    plain.setColor(QPalette::Base, Qt::transparent);
    setPalette(plain);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      // The row's palette: the field's own base colour is cleared so the line edit paints none.
      floatingcontrolstyle::paintMaterial(painter, QRectF(rect()), kRadius,
                                          parentWidget() ? parentWidget() : this);
    }
    QLineEdit::paintEvent(event);
    // Only while the text is exactly empty: a single space hides it.
    if (!text().isEmpty()) return;
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(viewstyle::withAlpha(viewstyle::secondaryText(this), 0.5));
    painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Image URL"));
  }
};

}  // namespace

FloatingInputSourceRows::FloatingInputSourceRows(FloatingPanelHost& host, QWidget* parent)
    : QWidget(parent), m_session(&host.session()), m_actions(&FloatingInputActions::of(host)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRowsApart);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kRowSpacing);
  m_choose = sourceButton(QStringLiteral("Choose"), QStringLiteral("folder"));
  m_capture = sourceButton(QStringLiteral("Capture"), QStringLiteral("camera.viewfinder"));
  buttons->addWidget(m_choose, 1);
  buttons->addWidget(m_capture, 1);
  column->addLayout(buttons);
  connect(m_choose, &QAbstractButton::clicked, this, [this] {
    if (m_actions) m_actions->selectImage();
  });
  connect(m_capture, &QAbstractButton::clicked, this, [this] {
    if (m_actions) m_actions->captureScreen();
  });

  auto* urlRow = new QHBoxLayout;
  urlRow->setSpacing(kRowSpacing);
  m_urlField = new URLField;
  ImageSourceButton::Look addLook;
  addLook.points = 10;
  addLook.weight = QFont::Medium;
  addLook.radius = kRadius;
  addLook.content = [](const ImageSourceButton&) { return QColor(Qt::white); };
  addLook.fill = [](const ImageSourceButton& b) {
    using generatecolors::SystemColor;
    return generatecolors::systemColor(b.isEnabled() ? SystemColor::blue : SystemColor::gray)
        .resolved(&b);
  };
  m_add = new ImageSourceButton(QStringLiteral("Add"), QString(), std::move(addLook), 12, 5);
  // The field keeps the focus when Add is clicked.
  m_add->setFocusPolicy(Qt::NoFocus);
  urlRow->addWidget(m_urlField, 1);
  urlRow->addWidget(m_add);
  column->addLayout(urlRow);

  connect(m_urlField, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (m_session) m_session->setImageURL(text);
  });
  connect(m_urlField, &QLineEdit::returnPressed, this, &FloatingInputSourceRows::submitImageURL);
  connect(m_add, &QAbstractButton::clicked, this, [this] {
    if (m_actions && m_session && !inputimagetext::trimmedURLText(m_session->imageURL()).isEmpty())
      m_actions->loadImageFromURL();
  });
  connect(m_session, &ModelSession::inputsChanged, this, &FloatingInputSourceRows::syncURLField);
  syncURLField();
}

void FloatingInputSourceRows::submitImageURL() {
  if (!m_actions || !m_session || inputimagetext::trimmedURLText(m_session->imageURL()).isEmpty())
    return;
  // The focus stays in the field: the next keys go on into it, never to the window.
  m_actions->loadImageFromURL();
}

void FloatingInputSourceRows::syncURLField() {
  const QString text = m_session ? m_session->imageURL() : QString();
  if (m_urlField->text() != text) m_urlField->setText(text);
  m_add->setEnabled(!inputimagetext::trimmedURLText(text).isEmpty());
  m_add->setCursor(m_add->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}
