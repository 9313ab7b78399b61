#pragma once

#include <QFileDialog>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "models/AIModel.h"
#include "services/InputImage.h"
#include "views/generate/InputImageText.h"

class FloatingPanelHost;
class ImageFetcher;
class ModelSession;

// A floating panel's three ways of adding input images from outside: the file chooser, the
// interactive screen capture and the image at the typed URL, each within the model's image
// limit. One per panel, kept by the panel's session: the generator column is built anew on
// every model or aspect-ratio change, and work started before such a rebuild still lands in the
// session. Whatever is still running when the panel goes delivers nothing. Main thread only.
class FloatingInputActions : public QObject {
  Q_OBJECT
 public:
  // Read from the model when an action starts; they travel with it to its end, so a model
  // change in between does not change what the action does.
  struct Limits {
    bool multiple = false;  // supportsMultipleImages, absent counting as false
    qsizetype limit = 1;    // maxImages, 1 when absent
    bool operator==(const Limits&) const = default;
  };
  static Limits limitsOf(const AIModel& model);

  using Alert = std::function<void(const QString& title, const QString& text)>;
  static const QString kCaptureAlertTitle;

  // The panel's instance, made on first use.
  static FloatingInputActions& of(FloatingPanelHost& host);
  ~FloatingInputActions() override;

  // "Choose": opens the file chooser without blocking the panel; a second click while it is
  // open brings it forward.
  void selectImage();
  // "Capture": the desktop's screenshot dialog, or our own region selector.
  void captureScreen();
  // "Add" and Return in the URL field.
  void loadImageFromURL();

  // What a captured image does to the list: appended while there is room, a toast when full,
  // the only image of a single-image model.
  void addCapturedImage(const Limits& limits, const QImage& image);
  // The same for a downloaded image; a null image is a failed download, told with its cause.
  void applyURLImageData(const Limits& limits, const InputImage& image, const QString& loadedText,
                         inputimagetext::URLFailure failure);

  // True while at least one typed-URL download runs.
  bool isLoadingURLImage() const { return m_urlLoads > 0; }
  // Qt's chooser while it is open (none while the desktop's own is).
  QFileDialog* chooser() const { return m_chooser; }

  // Tests answer the alert themselves; an empty function restores the message box.
  void setAlert(Alert alert) { m_alert = std::move(alert); }
  void setURLTimeoutMs(int ms);
  void setURLDeadlineMs(int ms);

 Q_SIGNALS:
  void loadingURLImageChanged(bool loading);

 private:
  FloatingInputActions(FloatingPanelHost& host, ModelSession& session);

  // The host while the panel view lives.
  FloatingPanelHost* host() const;
  void loadChosenFiles(const QStringList& paths, const Limits& limits);
  void applyChosenImages(const Limits& limits, const QList<InputImage>& images, int unreadable,
                         bool tooLarge);
  // The error toast of a typed address that gave no image.
  void showURLFailure(inputimagetext::URLFailure failure);
  // Appends within the limit or replaces; false when the list was full (toast shown).
  bool addWithinLimit(const Limits& limits, const InputImage& image, const QString& what);
  // New images only go to a model that takes them: one that lost its input images in a model
  // change meanwhile would send images the panel no longer shows.
  bool takesInputImages() const;
  void showScreenRecordingAlert();
  void setURLLoads(int loads);

  FloatingPanelHost& m_host;
  // Set when the host is a QObject (the panel view): the host is used only while it lives.
  QPointer<QObject> m_hostObject;
  bool m_hostIsObject = false;
  ModelSession& m_session;
  ImageFetcher* m_fetcher;
  QPointer<QFileDialog> m_chooser;
  bool m_choosing = false;  // a chooser of either kind is open
  bool m_capturing = false;
  int m_urlLoads = 0;
  Alert m_alert;
};
