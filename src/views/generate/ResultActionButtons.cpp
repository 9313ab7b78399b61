/*
 * Lays out three buttons from left to right and wraps them when the width runs out. One routine
 * both measures and places: the size hints and heightForWidth only measure, a resize moves the
 * buttons, so the height reported and the height used agree.
 */
#include "views/generate/ResultActionButtons.h"

#include "views/generate/MetalButton.h"

ResultActionButtons::ResultActionButtons(std::function<void()> copy, std::function<void()> share,
                                         std::function<void()> download, QWidget* parent)
    : QWidget(parent),
      m_copy(
          new MetalButton(copyTitle, QStringLiteral("link"), false, true, std::move(copy), this)),
      m_share(new MetalButton(shareTitle, QStringLiteral("square.and.arrow.up"), false, true,
                              std::move(share), this)),
      m_download(new MetalButton(downloadTitle, QStringLiteral("arrow.down.circle"), true, true,
                                 std::move(download), this)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ResultActionButtons::setResultCount(qsizetype count) {
  m_copy->setIsDisabled(count != 1);
  m_share->setIsDisabled(count == 0);
  m_download->setIsDisabled(count == 0);
}

// With widths 100, 80 and 110, all 28 high, and a width of 200, the third button would end at 196
// + 110 = 306, so it wraps to y = 36 and the result is 64.
int ResultActionButtons::arrange(int width, bool move) const {
  int x = 0, y = 0, line = 0;
  for (MetalButton* button : {m_copy, m_share, m_download}) {
    const QSize size = button->sizeHint();
    // A button wider than the row stays at x = 0 instead of leaving an empty line above it.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += line + kSpacing;
      line = 0;
    }
    if (move) button->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + kSpacing;
    line = qMax(line, size.height());
  }
  return y + line;
}

int ResultActionButtons::heightForWidth(int width) const { return arrange(width, false); }

QSize ResultActionButtons::sizeHint() const {
  int width = 0;
  for (MetalButton* button : {m_copy, m_share, m_download}) width += button->sizeHint().width();
  width += 2 * kSpacing;
  return QSize(width, arrange(width, false));
}

// As wide as the widest button, so no title is cut even when the buttons stack.
QSize ResultActionButtons::minimumSizeHint() const {
  int width = 0;
  for (MetalButton* button : {m_copy, m_share, m_download})
    width = qMax(width, button->sizeHint().width());
  return QSize(width, arrange(width, false));
}

void ResultActionButtons::resizeEvent(QResizeEvent*) { arrange(width(), true); }
