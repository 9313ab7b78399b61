#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

class NotificationCenter;
class UserService;

// Posts "openSubscriptionView" and brings the main window forward (the first top-level window
// titled "Pictavo" that is not a Qt::Tool panel), activating it; nothing more when there is none.
void openSubscriptionInMainWindow(NotificationCenter& notifications);

// The credits pill of the floating panel's headers: the balance ("%lld", no grouping) and "cr"
// on a tinted capsule. A click asks the main window for the plans.
class UserCreditsCompactView : public QAbstractButton {
  Q_OBJECT
 public:
  UserCreditsCompactView(UserService& userService, NotificationCenter& notifications,
                         QWidget* parent = nullptr);

  // The balance as the pill settles on it (the count-up may still be running).
  QString creditsText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void follow(qint64 credits);

  UserService& m_userService;
  NotificationCenter& m_notifications;
  qint64 m_credits = 0;
  qint64 m_shown = 0;
  QVariantAnimation m_count;
};
