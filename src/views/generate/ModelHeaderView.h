#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "models/AIModel.h"

class ModelSession;
class ModelThumbnailView;
class NotificationCenter;
class WorkspaceStore;

// The model button of the header: the model's thumbnail, "provider / name" with a chevron and
// the description under it (two lines at most).
class ModelInfoButton : public QAbstractButton {
  Q_OBJECT
 public:
  static inline const QString fallbackDescription = QStringLiteral("AI image generation model");

  explicit ModelInfoButton(QWidget* parent = nullptr);
  void setModel(const AIModel& model);

  // "black-forest-labs" style: the name lower-cased with each space a hyphen.
  static QString displayName(const QString& name);
  QString subtitle() const;
  // The subtitle's lines as drawn at the button's width (at most two; the second elided).
  QStringList subtitleLines() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QStringList subtitleLines(qreal width) const;
  qreal textLeft() const;

  AIModel m_model;
  ModelThumbnailView* m_thumbnail;
};

// Float and History: a symbol and a title on the card look.
class HeaderButton : public QAbstractButton {
  Q_OBJECT
 public:
  HeaderButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
  const QString& symbol() const { return m_symbol; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_symbol;
};

// The header of a playground tab: its model (a click opens the model picker) and the Float and
// History buttons, hidden in place while the picker shows. Float asks the shell to show or hide
// the first floating panel; History opens or activates the History tab.
class ModelHeaderView : public QWidget {
  Q_OBJECT
 public:
  ModelHeaderView(ModelSession* session, WorkspaceStore& workspace,
                  NotificationCenter& notifications, QWidget* parent = nullptr);

  void setSession(ModelSession* session);
  ModelSession* session() const { return m_session; }
  // The screen's showModelPicker, shown here; the model button asks for true through
  // modelPickerRequested.
  void setShowModelPicker(bool showing);

  void toggleFloatingPanel();
  void openHistoryTab();

  ModelInfoButton* modelButton() const { return m_modelButton; }
  HeaderButton* floatButton() const { return m_float; }
  HeaderButton* historyButton() const { return m_history; }
  // Whether Float and History are drawn (they keep their place either way).
  bool showsButtons() const { return !m_showModelPicker; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void modelPickerRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void place();
  int buttonsWidth() const;

  QPointer<ModelSession> m_session;
  QMetaObject::Connection m_sessionConnection;
  WorkspaceStore& m_workspace;
  NotificationCenter& m_notifications;
  ModelInfoButton* m_modelButton;
  QWidget* m_buttons;
  HeaderButton* m_float;
  HeaderButton* m_history;
  bool m_showModelPicker = false;
};
