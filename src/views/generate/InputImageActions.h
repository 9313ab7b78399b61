#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "services/InputImage.h"

class ImageFetcher;
class ModelSession;
class WorkspaceStore;

// The three ways of bringing an input image into a tab from outside: the file chooser, the
// interactive screen capture and the image at the typed URL. Each action works on the tab that
// is active when it starts; a result that arrives after a tab switch still goes to that tab,
// and one for a tab closed meanwhile is dropped. Failures are logged; an image over the
// decoder's budget, a capture that failed and every typed address that gives no image are also
// reported through loadFailed, which the screen shows as a toast, and a desktop without screen
// capture shows an alert. Main thread only.
class InputImageActions : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoadingURLImage READ isLoadingURLImage NOTIFY isLoadingURLImageChanged)

 public:
  // What the file chooser is asked for.
  struct ChooserRequest {
    QString message;     // "Select up to N image(s)", the chooser's title
    qsizetype room = 0;  // N: how many chosen files are used
    QString nameFilter;  // the image formats that can be read
  };
  // Called with the chosen paths in order, or std::nullopt when the user cancelled.
  using ChooserAnswer = std::function<void(std::optional<QStringList>)>;
  using FileChooser = std::function<void(const ChooserRequest&, ChooserAnswer)>;
  using Alert = std::function<void(const QString& title, const QString& text)>;

  static const QString kCaptureAlertTitle;

  struct DecodedFile {
    QString name;
    InputImage::Loaded decoded;
  };
  // Decodes files off the main thread as chosen ones are, and hands them to done on context's
  // thread, later, and not at all once context is gone.
  static void decodeFiles(const QStringList& paths, QObject* context,
                          std::function<void(QList<DecodedFile>)> done);

  explicit InputImageActions(WorkspaceStore& workspace, QObject* parent = nullptr);
  ~InputImageActions() override;

  // "Choose" and the add tile.
  void selectImages();
  // "Capture".
  void captureScreen();
  // Return in the URL field and its "Add" button.
  void loadImageFromURL();

  // True while a typed-URL download runs (the drop zone shows an activity indicator).
  bool isLoadingURLImage() const { return m_isLoadingURLImage; }

  // Tests answer the chooser and the alert themselves; an empty function restores the dialog.
  void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
  void setAlert(Alert alert) { m_alert = std::move(alert); }
  // Time-out and overall deadline of a typed-URL download.
  void setURLTimeoutMs(int ms);
  void setURLDeadlineMs(int ms);

  // Other sources of the same screen (the drop targets) report their failures here too.
  void reportLoadFailure(const QString& message) { Q_EMIT loadFailed(message); }

 Q_SIGNALS:
  void isLoadingURLImageChanged();
  // The toast text for a load that failed in a way the user has to learn of.
  void loadFailed(const QString& message);

 private:
  void loadSelectedFiles(QPointer<ModelSession> session, const QStringList& paths, qsizetype room,
                         qsizetype maximum);
  void showScreenRecordingAlert();
  void setIsLoadingURLImage(bool loading);
  // The session still is one of the workspace's tabs.
  bool isOpen(const QPointer<ModelSession>& session) const;

  WorkspaceStore& m_workspace;
  ImageFetcher* m_fetcher;
  FileChooser m_chooser;
  Alert m_alert;
  bool m_isLoadingURLImage = false;
};
