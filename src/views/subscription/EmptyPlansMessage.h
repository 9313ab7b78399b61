#pragma once

#include <QWidget>

class PlansService;

// "No plans available" with a "Try Again" that reads the catalog again: what the plan pages
// show when a read failed or found nothing.
class EmptyPlansMessage : public QWidget {
  Q_OBJECT
 public:
  explicit EmptyPlansMessage(PlansService& plansService, QWidget* parent = nullptr);

  // Reads the catalog again, unless a read is already running.
  static void retry(PlansService& plansService);
};
