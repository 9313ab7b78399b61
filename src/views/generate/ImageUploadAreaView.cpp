/*
 * Keeps the widgets of the input image area in step with one ModelSession. The session's signals
 * lead to refresh, which rebuilds the image row when its contents differ from what was last built
 * and then copies the session's address into the field. User actions go the other way: drops,
 * removals and typing change the session, while choosing, capturing and loading call the functions
 * in Actions. Drag and loading flags are stored on the view, since the tiles that show them are
 * replaced on a rebuild and must be given the state again.
 */
#include "views/generate/ImageUploadAreaView.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "services/CardStyle.h"
#include "views/common/BusyIndicator.h"
#include "views/common/ViewStyle.h"
#include "views/generate/AddImageButtonView.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ImageDropView.h"
#include "views/generate/ImageSourceButton.h"
#include "views/generate/ImageThumbnailView.h"
#include "views/generate/InputImageStyle.h"
#include "views/generate/InputImageText.h"
#include "workspace/ModelSession.h"

namespace {

constexpr int kTile = 100;
constexpr int kSpinner = 26;  // the platform's 32-point spinner at 0.8

// Places the child once and does not follow later resizes, so the container needs its final size
// first. A child 26 wide in a tile 100 wide lands at x = (100 - 26) / 2 = 37.
void centre(QWidget* child, const QWidget* in) {
  child->move((in->width() - child->width()) / 2, (in->height() - child->height()) / 2);
}

// A tile with a spinner in its middle: an example input on its way.
class PlaceholderTile : public QWidget {
 public:
  explicit PlaceholderTile(QWidget* parent = nullptr)
      : QWidget(parent), m_spinner(new BusyIndicator(kSpinner, this)) {
    setFixedSize(kTile, kTile);
    centre(m_spinner, this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is looked up at each paint, so nothing has to be stored or refreshed when the
    // palette changes.
    painter.setBrush(viewstyle::withAlpha(viewstyle::primaryText(this), 0.05));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }

 private:
  BusyIndicator* m_spinner;
};

// The empty row: "Add" with a plus, "Drop here" in blue while a drag hovers, a spinner while a
// dropped or typed address downloads. Clicking it does nothing.
class DropZoneTile : public QWidget {
 public:
  explicit DropZoneTile(QWidget* parent = nullptr)
      : QWidget(parent), m_spinner(new BusyIndicator(kSpinner, this)) {
    setFixedSize(kTile, kTile);
    centre(m_spinner, this);
    // An explicit hide is also the stored "not loading" state: isLoading reads it back from the
    // spinner.
    m_spinner->hide();
    inputimagestyle::setUpFade(m_drag, this, [this] { update(); });
  }
  void setDragging(bool dragging) {
    // A repeated value must not start the fade again; both the section and the drop view can
    // report the same drag.
    if (dragging == m_dragging) return;
    m_dragging = dragging;
    inputimagestyle::fadeTo(m_drag, dragging);
  }
  void setLoading(bool loading) {
    m_spinner->setVisible(loading);
    update();
  }
  // isHidden tells whether the spinner itself was hidden, whatever its parents do. isVisible would
  // be false for a new tile that is not on screen yet, even after setLoading(true).
  bool isLoading() const { return !m_spinner->isHidden(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    using namespace inputimagestyle;
    // The two labels cross-fade over the same spot with weights 1 - t and t: at t = 0.25 "Add"
    // gets 0.75 and "Drop here" 0.25.
    const qreal t = fadeValue(m_drag, m_dragging);
    paintTile(painter, rect(), t, this);
    // The tile itself is painted above, so the drag look still shows during a download; just the
    // labels give way to the spinner.
    if (isLoading()) return;
    const QColor blue = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this);
    const QColor rest = viewstyle::withAlpha(viewstyle::secondaryText(this), 0.6);
    paintTileLabel(painter, rect(), {QStringLiteral("plus"), 24, QStringLiteral("Add"), 11, 6, rest},
                   1 - t);
    paintTileLabel(painter, rect(),
                   {QStringLiteral("arrow.down.circle"), 24, QStringLiteral("Drop here"), 11, 6, blue},
                   t);
  }

 private:
  BusyIndicator* m_spinner;
  bool m_dragging = false;
  QVariantAnimation m_drag;
};

// A row that scrolls sideways without scroll bars.
QScrollArea* horizontalRow(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content keeps its own width and may be wider than the viewport, which is what makes it
  // scroll.
  scroll->setWidgetResizable(false);
  scroll->setFixedHeight(kTile);
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  // Takes the size from the content's layout, so the tiles have to be in it before this function
  // is called. Three placeholder tiles with gaps of 8 give 3 × 100 + 2 × 8 = 316.
  content->adjustSize();
  scroll->setWidget(content);
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return scroll;
}

// The URL field: plain, 12 points, inside a hairline border of radius 6.
class URLField : public QLineEdit {
 public:
  URLField() {
    setFrame(false);
    setFont(viewstyle::systemFont(12));
    setPlaceholderText(QStringLiteral("Image URL"));
    // Padding 12 × 8 around the text, less what the line edit keeps itself.
    setTextMargins(10, 7, 10, 7);
    // Drops over the field belong to the section's drop target.
    setAcceptDrops(false);
    // Plain: no fill of its own. Only this role is set, so the rest follows theme changes.
    QPalette plain = palette();
    plain.setColor(QPalette::Base, Qt::transparent);
    setPalette(plain);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The line edit paints first, so that the border lies on top of it.
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    cardStyleBorder(painter, rect(), 6, this);
  }
};

}  // namespace

// Builds the fixed parts once and leaves the contents of the row to rebuildRow. The session is set
// last, because refresh already uses the row layout, the drop view, the field and its button.
ImageUploadAreaView::ImageUploadAreaView(ModelSession* session, Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* row = new QWidget;
  m_rowLayout = new QHBoxLayout(row);
  m_rowLayout->setContentsMargins(0, 0, 0, 0);
  m_rowLayout->setSpacing(0);
  m_drop = new ImageDropView;
  auto* dropLayout = new QHBoxLayout(m_drop);
  dropLayout->setContentsMargins(0, 0, 0, 0);
  // The drop view is item 0 of this layout and the stretch after it item 1; rebuildRow sets their
  // stretch factors by these indexes.
  m_rowLayout->addWidget(m_drop);
  m_rowLayout->addStretch(1);
  column->addWidget(row);
  m_drop->setOnDraggingChanged([this](bool dragging) {
    m_isDragging = dragging;
    updateDragLook();
  });
  m_drop->setOnLoadingChanged([this](bool loading) {
    // Stored before the tile is told, since showsSpinner reads it. If the row has another form
    // now, the flag waits here until rebuildRow makes a drop zone.
    m_isLoadingImage = loading;
    if (m_form == RowForm::dropZone && m_dropZone)
      static_cast<DropZoneTile*>(m_dropZone)->setLoading(showsSpinner());
  });
  m_drop->setOnImagesDropped([this](const QList<InputImage>& images) { addDroppedImages(images); });
  m_drop->setOnLoadFailed([this](const QString& message) {
    if (m_actions.reportLoadFailure) m_actions.reportLoadFailure(message);
  });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  m_choose = new ImageSourceButton(QStringLiteral("Choose"), QString(),
                                   ImageSourceButton::Tone::primary, 8, 6);
  m_capture = new ImageSourceButton(QStringLiteral("Capture"), QStringLiteral("camera.viewfinder"),
                                    ImageSourceButton::Tone::primary, 8, 6);
  for (ImageSourceButton* b : {m_choose, m_capture}) {
    // Expanding together with the equal stretch of 1 lets the two buttons share the whole width.
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(b, 1);
  }
  connect(m_choose, &QAbstractButton::clicked, this, [this] {
    if (m_actions.selectImage) m_actions.selectImage();
  });
  connect(m_capture, &QAbstractButton::clicked, this, [this] {
    if (m_actions.captureScreen) m_actions.captureScreen();
  });
  column->addLayout(buttons);

  auto* urlRow = new QHBoxLayout;
  urlRow->setSpacing(8);
  m_urlField = new URLField;
  m_urlAdd = new ImageSourceButton(QStringLiteral("Add"), QString(),
                                   ImageSourceButton::Tone::blue, 12, 8);
  // The field keeps the focus when Add is clicked.
  m_urlAdd->setFocusPolicy(Qt::NoFocus);
  urlRow->addWidget(m_urlField, 1);
  urlRow->addWidget(m_urlAdd);
  column->addLayout(urlRow);
  // textEdited reports the user's edits but not setText, so the text that syncURLField puts in is
  // not sent back to the session.
  connect(m_urlField, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (m_session) m_session->setImageURL(text);
  });
  connect(m_urlField, &QLineEdit::returnPressed, this, &ImageUploadAreaView::submitImageURL);
  // Needs no check for blank text as submitImageURL does for Return: syncURLField hides this
  // button while the trimmed address is empty.
  connect(m_urlAdd, &QAbstractButton::clicked, this, [this] {
    if (m_actions.loadImageFromURL) m_actions.loadImageFromURL();
  });

  setSession(session);
}

void ImageUploadAreaView::setSession(ModelSession* session) {
  // The test of m_rowBuilt lets the constructor's call through even for a null session, which
  // equals the initial m_session; the first row would otherwise never be built.
  if (session == m_session && m_rowBuilt) return;
  // The old session has to be let go before the new one is stored. Its destroyed handler sets
  // m_session to null, which would wipe out the new session if the old one were deleted later.
  for (const auto& c : m_sessionConnections) disconnect(c);
  m_sessionConnections.clear();
  m_session = session;
  // Forces a rebuild for the new session even if its images have the same keys as the row on show.
  m_rowBuilt = false;
  bindSession();
  refresh();
}

void ImageUploadAreaView::bindSession() {
  // Without a session there is nothing to follow; refresh then gives the drop zone, an empty field
  // and no "Add" button beside it.
  if (!m_session) return;
  m_sessionConnections << connect(m_session, &ModelSession::inputsChanged, this,
                                  &ImageUploadAreaView::refresh)
                       << connect(m_session, &ModelSession::isLoadingExampleChanged, this,
                                  &ImageUploadAreaView::refresh)
                       << connect(m_session, &ModelSession::modelChanged, this,
                                  &ImageUploadAreaView::refresh)
                       << connect(m_session, &QObject::destroyed, this, [this] {
                         m_session = nullptr;
                         refresh();
                       });
}

void ImageUploadAreaView::setSectionIsDragging(bool dragging) {
  if (dragging == m_sectionIsDragging) return;
  m_sectionIsDragging = dragging;
  updateDragLook();
}

void ImageUploadAreaView::setIsLoadingFromURL(bool loading) {
  if (loading == m_isLoadingFromURL) return;
  m_isLoadingFromURL = loading;
  if (m_form == RowForm::dropZone && m_dropZone)
    static_cast<DropZoneTile*>(m_dropZone)->setLoading(showsSpinner());
}

bool ImageUploadAreaView::showsSpinner() const {
  // Downloads that run while thumbnails or placeholders are on show have no spinner here. The
  // flags stay set, so the answer changes with m_form alone.
  return m_form == RowForm::dropZone && (m_isLoadingImage || m_isLoadingFromURL);
}

void ImageUploadAreaView::refresh() {
  rebuildRow();
  syncURLField();
}

void ImageUploadAreaView::syncURLField() {
  const QString text = m_session ? m_session->imageURL() : QString();
  // setText moves the cursor to the end and clears the undo history, so a field that already holds
  // the text is left alone. That matters while the user types in the middle of an address.
  if (m_urlField->text() != text) m_urlField->setText(text);
  m_urlAdd->setVisible(!inputimagetext::trimmedURLText(text).isEmpty());
}

// Works out what the row should show, returns if that is what it was built from, and otherwise
// replaces the whole content. The form, the image keys, the number of placeholders and the add
// tile are the complete input of a build: anything new that affects the tiles has to join the
// comparison.
void ImageUploadAreaView::rebuildRow() {
  const QList<InputImage> images = m_session ? m_session->inputImages() : QList<InputImage>{};
  qsizetype placeholders = 0;
  // Placeholders stand in just while the list is empty and an example is loading. An example
  // without input images, or with an empty list of them, leaves the count at 0 and so gives the
  // drop zone.
  if (m_session && images.isEmpty() && m_session->isLoadingExample() &&
      m_session->model().example && m_session->model().example->inputImages)
    placeholders = m_session->model().example->inputImages->size();
  const RowForm form = !images.isEmpty() ? RowForm::thumbnails
                       : placeholders > 0 ? RowForm::examplePlaceholders
                                          : RowForm::dropZone;
  // With a capacity of 4, three images still get an add tile and four do not. Without a session it
  // is false.
  const bool hasAdd =
      m_session && images.size() < ModelSession::inputCapacity(m_session->model());
  QList<qint64> keys;
  // The cache key identifies a QImage's contents without comparing pixels: copies that share data
  // have the same key. Order counts too, so a reordered list is rebuilt.
  for (const InputImage& image : images) keys << image.shown().cacheKey();
  if (m_rowBuilt && form == m_form && keys == m_builtKeys && placeholders == m_builtPlaceholders &&
      hasAdd == m_builtHasAdd)
    return;
  m_rowBuilt = true;
  m_form = form;
  m_builtKeys = keys;
  m_builtPlaceholders = placeholders;
  m_builtHasAdd = hasAdd;

  // A thumbnail's remove button can lead here from its own click, through removeImage and the
  // session's signal, so the old row must outlive this call. Hiding it at once takes it out of the
  // layout until the event loop deletes it.
  if (m_rowContent) {
    m_rowContent->hide();
    m_rowContent->deleteLater();
  }
  // These point into the old content and must not be used again; updateDragLook and the loading
  // setters take null as "no such tile".
  m_rowContent = nullptr;
  m_dropZone = nullptr;
  m_addTile = nullptr;
  m_thumbnails.clear();

  switch (form) {
    case RowForm::thumbnails: {
      auto* content = new QWidget;
      auto* row = new QHBoxLayout(content);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(8);
      for (qsizetype i = 0; i < images.size(); ++i) {
        // The index is captured by value and fits the list this row was built from. After the
        // first of three images goes, the rebuilt tiles carry 0 and 1.
        auto* thumbnail =
            new ImageThumbnailView(images.at(i).shown(), [this, i] { removeImage(i); });
        row->addWidget(thumbnail);
        m_thumbnails << thumbnail;
      }
      if (hasAdd) {
        auto* add = new AddImageButtonView([this] {
          if (m_actions.selectImage) m_actions.selectImage();
        });
        row->addWidget(add);
        m_addTile = add;
      }
      // Wrapped after the tiles are added, because horizontalRow sizes the content straight away.
      m_rowContent = horizontalRow(content);
      break;
    }
    case RowForm::examplePlaceholders: {
      auto* content = new QWidget;
      auto* row = new QHBoxLayout(content);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(8);
      for (qsizetype i = 0; i < placeholders; ++i) row->addWidget(new PlaceholderTile);
      m_rowContent = horizontalRow(content);
      break;
    }
    case RowForm::dropZone: {
      auto* tile = new DropZoneTile;
      m_dropZone = tile;
      m_rowContent = tile;
      break;
    }
  }
  // The drop target lies behind the thumbnails row or the drop zone only; the placeholders
  // take no drop, and the empty row's target is the tile, not the width beside it.
  m_drop->setAcceptDrops(form != RowForm::examplePlaceholders);
  // Adding it to the layout makes the drop view its parent, which owns it from here on.
  m_drop->layout()->addWidget(m_rowContent);
  // A scrolling row takes the full width, with stretch 1 against 0. The drop zone keeps its 100
  // and the empty stretch beside it takes the rest.
  const bool fills = form != RowForm::dropZone;
  m_drop->setSizePolicy(fills ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_rowLayout->setStretch(0, fills ? 1 : 0);
  m_rowLayout->setStretch(1, fills ? 0 : 1);
  // A new tile starts at rest, so a drag or download already under way is handed to it here.
  // m_form has to be set by now, as showsSpinner depends on it.
  updateDragLook();
  if (m_dropZone) static_cast<DropZoneTile*>(m_dropZone)->setLoading(showsSpinner());
}

void ImageUploadAreaView::updateDragLook() {
  const bool dragging = countsAsDragging();
  // Both pointers are null for placeholders, and for thumbnails at full capacity; the drag then
  // has no tile to show on.
  if (m_dropZone) static_cast<DropZoneTile*>(m_dropZone)->setDragging(dragging);
  if (m_addTile) static_cast<AddImageButtonView*>(m_addTile)->setIsDragging(dragging);
}

void ImageUploadAreaView::addDroppedImages(const QList<InputImage>& images) {
  if (!m_session) return;
  m_session->addInputImages(images);
  // The total is read back from the session after the addition, not worked out from the number
  // dropped.
  pictavo::logLine(QStringLiteral("✅ Image(s) added via drag & drop. Total: %1")
                       .arg(m_session->inputImages().size()));
}

void ImageUploadAreaView::submitImageURL() {
  // Checks the session's text, which the field's edits have already reached, so Return on blank
  // space does nothing.
  if (!m_session || inputimagetext::trimmedURLText(m_session->imageURL()).isEmpty()) return;
  // The focus stays in the field: the next keys go on into it, never to the window.
  if (m_actions.loadImageFromURL) m_actions.loadImageFromURL();
}

void ImageUploadAreaView::removeImage(qsizetype index) {
  if (!m_session) return;
  // Changes a copy and hands the whole list back, so the session sees one change: index 1 of A, B,
  // C leaves A, C. The range check covers an index that no longer fits the list. Setting the list
  // may replace the tile that called, so nothing here touches the row afterwards.
  QList<InputImage> images = m_session->inputImages();
  if (index < 0 || index >= images.size()) return;
  images.removeAt(index);
  m_session->setInputImages(images);
}
