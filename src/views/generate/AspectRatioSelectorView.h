#pragma once

#include <QString>
#include <QWidget>

#include "views/generate/SessionBinding.h"

class CustomSizeField;
class DropdownOverlayManager;
class ModelSession;
class StyledDropdown;

// The aspect-ratio row of the input column: the "aspectRatio" dropdown and, for a model that
// takes a custom size, the width and height fields with "×" between them. Writes the session's
// selectedAspectRatio, customWidth and customHeight as chosen or typed, unchecked.
class AspectRatioSelectorView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString dropdownId = QStringLiteral("aspectRatio");
  static inline const QString timesSign = QStringLiteral("×");
  static constexpr int kSpacing = 8;

  // With no manager the shared dropdown overlay is used.
  explicit AspectRatioSelectorView(ModelSession* session, DropdownOverlayManager* manager = nullptr,
                                   QWidget* parent = nullptr);

  ModelSession* session() const { return m_binding.session(); }
  void setSession(ModelSession* session) { m_binding.bind(session); }

  // The trigger's text for the session.
  static QString displayLabel(const ModelSession& session);
  // The menu's choice.
  void selectOption(const QString& chosen);

  StyledDropdown* dropdown() const { return m_dropdown; }
  CustomSizeField* widthField() const { return m_width; }
  CustomSizeField* heightField() const { return m_height; }
  QWidget* timesLabel() const { return m_times; }

 private:
  void refresh();

  SessionBinding m_binding;
  StyledDropdown* m_dropdown;
  CustomSizeField* m_width;
  QWidget* m_times;
  CustomSizeField* m_height;
};
