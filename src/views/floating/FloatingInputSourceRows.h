#pragma once

#include <QPointer>
#include <QWidget>

class FloatingInputActions;
class FloatingPanelHost;
class ImageSourceButton;
class ModelSession;
class QLineEdit;

// The floating panel's rows under the input strip: "Choose" and "Capture", then the "Image URL"
// field with its "Add" button. The field is bound to the session's imageURL both ways; the
// buttons run the panel's input actions, which outlive this row when the column is rebuilt.
class FloatingInputSourceRows : public QWidget {
  Q_OBJECT
 public:
  FloatingInputSourceRows(FloatingPanelHost& host, QWidget* parent = nullptr);

  ImageSourceButton* chooseButton() const { return m_choose; }
  ImageSourceButton* captureButton() const { return m_capture; }
  QLineEdit* urlField() const { return m_urlField; }
  ImageSourceButton* addButton() const { return m_add; }

  // Return in the field: loads the trimmed address, then leaves the field.
  void submitImageURL();

 private:
  void syncURLField();

  QPointer<ModelSession> m_session;
  QPointer<FloatingInputActions> m_actions;
  ImageSourceButton* m_choose;
  ImageSourceButton* m_capture;
  QLineEdit* m_urlField;
  ImageSourceButton* m_add;
};
