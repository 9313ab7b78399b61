/*
 * Builds a clickable question row over a hidden answer label and shows or hides the answer on each
 * toggle. The row is a plain widget without a click signal, so an event filter on it supplies both
 * hover and click: hover sets a flag that the paint step reads, and a left release inside the row
 * toggles the answer. The constructor taking text wraps it in a label and delegates to the one
 * taking a label, so both kinds of answer get the same layout and colours.
 */
#include "views/subscription/FAQItem.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/Symbols.h"
#include "services/SettingsManager.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/subscription/CancelAnswerView.h"

FAQItem::FAQItem(const QString& question, QLabel* answer, QWidget* parent)
    : QWidget(parent), m_answer(answer) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_questionRow = new QWidget;
  m_questionRow->setCursor(Qt::PointingHandCursor);
  m_questionRow->setAttribute(Qt::WA_Hover);
  // The filter sits on the question strip alone, so a click on the open answer below it does not
  // close the row.
  m_questionRow->installEventFilter(this);
  auto* row = new QHBoxLayout(m_questionRow);
  row->setContentsMargins(24, 18, 24, 18);
  m_question = new StyledLabel(question, 16, QFont::Medium);
  m_question->setWordWrap(true);
  // The label and the chevron let mouse events through, so a release over them still reaches the
  // row and the filter.
  m_question->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(m_question, 1);
  m_chevron = new QLabel;
  m_chevron->setFixedSize(16, 16);
  m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(m_chevron);
  column->addWidget(m_questionRow);

  m_answer->setParent(this);
  m_answer->setWordWrap(true);
  m_answer->setFont(viewstyle::systemFont(15));
  m_answer->setContentsMargins(24, 4, 24, 20);
  // Starts from the label's own palette and changes just the text role, which leaves its other
  // colours, such as that of links, as they were.
  QPalette p = m_answer->palette();
  p.setColor(QPalette::WindowText, viewstyle::secondaryText(this));
  m_answer->setPalette(p);
  // Hidden explicitly to match m_isExpanded being false; the box layout gives a hidden widget no
  // room, so the row starts at the height of its question.
  m_answer->hide();
  column->addWidget(m_answer);

  m_chevron->setPixmap(Symbols::pixmap(QStringLiteral("chevron.down"), QSize(14, 14),
                                       viewstyle::secondaryText(this)));
}

FAQItem::FAQItem(const QString& question, const QString& answer, QWidget* parent)
    : FAQItem(
          question,
          [&answer] {
            // Has no parent until the delegated constructor adopts it. Plain text format keeps Qt
            // from reading markup into the answer.
            auto* label = new QLabel(answer);
            label->setTextFormat(Qt::PlainText);
            return label;
          }(),
          parent) {}

QString FAQItem::question() const { return m_question->text(); }

// Flips the flag first, then brings the answer and the chevron in line with it. The chevron is
// drawn afresh each time in the current secondary colour, and half a turn makes the same down
// symbol point up.
void FAQItem::toggleExpanded() {
  m_isExpanded = !m_isExpanded;
  m_answer->setVisible(m_isExpanded);
  QPixmap chevron = Symbols::pixmap(QStringLiteral("chevron.down"), QSize(14, 14),
                                    viewstyle::secondaryText(this));
  if (m_isExpanded) chevron = chevron.transformed(QTransform().rotate(180));
  m_chevron->setPixmap(chevron);
}

bool FAQItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_questionRow) {
    switch (event->type()) {
      case QEvent::Enter:
        m_isHovered = true;
        update();
        break;
      case QEvent::Leave:
        m_isHovered = false;
        update();
        break;
      case QEvent::MouseButtonRelease:
        // Acts on release and checks the position, so pressing on the row and letting go outside
        // it does nothing.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            m_questionRow->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
          toggleExpanded();
        // Releases of the other buttons also stop here and do not reach the row.
        return true;
      default:
        break;
    }
  }
  // Enter and Leave are just observed: they carry on to the row as usual.
  return QWidget::eventFilter(watched, event);
}

void FAQItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The clip rounds the hover fill too, whose square corners would otherwise stick out at the top
  // of the card.
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  p.setClipPath(shape);
  p.fillRect(rect(), viewstyle::withAlpha(palette().color(QPalette::Base), 0.5));
  if (m_isHovered)
    p.fillRect(m_questionRow->geometry(), viewstyle::withAlpha(viewstyle::primaryText(this), 0.03));
  p.setClipping(false);
  p.setPen(QPen(SettingsManager::hairlineBorder().resolved(this), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset keeps the one-pixel line wholly inside the widget, and the radius shrinks
  // with it: 12 - 0.5 = 11.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
}

QWidget* FAQItem::makeQuestionsSection(QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setMaximumWidth(700);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 64, 0, 0);
  column->setSpacing(12);
  auto* title = new StyledLabel(QStringLiteral("Frequently asked questions."), 32, QFont::DemiBold);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* subtitle = new StyledLabel(QStringLiteral("Everything you need to know about Pictavo."), 16,
                                   QFont::Normal, StyledLabel::Tone::secondary);
  subtitle->setAlignment(Qt::AlignCenter);
  column->addWidget(subtitle);
  // The column already puts 12 between its items, so 16 more brings the gap to 28.
  column->addSpacing(28 - 12);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(10);
  column->addLayout(rows);
  rows->addWidget(new FAQItem(
      QStringLiteral("Is there a free trial?"),
      QStringLiteral("Yes! You get 50 free credits on first sign up to explore the full platform. "
                     "No credit card required.")));
  rows->addWidget(new FAQItem(
      QStringLiteral("Which AI models can I use?"),
      QStringLiteral("You get access to 9 models including Nano Banana Pro, Seedream, FLUX.2, and "
                     "more — all with a single subscription. Every plan includes full access to "
                     "every model.")));
  // This answer is a label of its own class, so it goes through the label constructor and is
  // spared the plain text format.
  rows->addWidget(new FAQItem(QStringLiteral("Can I cancel anytime?"), new CancelAnswerView));
  rows->addWidget(new FAQItem(
      QStringLiteral("Do unused credits roll over?"),
      QStringLiteral("No, credits reset at the beginning of each billing cycle. Use them while you "
                     "have them!")));
  return section;
}
