/*
 * Shows a line saying that there are no plans, with a button that asks the plans service to fetch
 * them again.
 */
#include "views/subscription/EmptyPlansMessage.h"

#include <QVBoxLayout>

#include "services/PlansService.h"
#include "views/common/PaintedButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

EmptyPlansMessage::EmptyPlansMessage(PlansService& plansService, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  // Packed in the middle of whatever height the page gives.
  column->setAlignment(Qt::AlignCenter);
  auto* none = new StyledLabel(QStringLiteral("No plans available"), 14, QFont::Normal,
                               StyledLabel::Tone::secondary);
  none->setAlignment(Qt::AlignCenter);
  column->addWidget(none);
  auto* again = new PaintedButton(QStringLiteral("Try Again"));
  again->setObjectName(QStringLiteral("retryPlans"));
  again->setTitleFont(viewstyle::systemFont(13, QFont::Medium));
  again->setTextColor(QColor(0, 122, 255));
  // The lambda refers to the caller's service object, which must therefore outlive this widget.
  connect(again, &QAbstractButton::clicked, this, [&plansService] { retry(plansService); });
  column->addWidget(again, 0, Qt::AlignHCenter);
}

// A press while a fetch is still running is dropped, so repeated presses do not pile up requests.
void EmptyPlansMessage::retry(PlansService& plansService) {
  if (!plansService.isLoading()) plansService.fetchPlans();
}
