#include "views/floating/FloatingButtonLabels.h"

#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "views/common/CircleIconButton.h"
#include "views/common/PaintedButton.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

QAbstractButton* backButtonLabel(QWidget* parent) {
  auto* button = new PaintedButton(QStringLiteral("Back"), parent);
  button->setObjectName(QStringLiteral("backButton"));
  button->setTitleFont(viewstyle::systemFont(11, QFont::Medium));
  button->setLeadingSymbol(QStringLiteral("chevron.left"), 10, 4);
  button->setTextColor([](const QWidget* drawnIn) {
    return generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(drawnIn);
  });
  // Plain: no fill, only a little room above and below for the pointer.
  button->setPadding(0, 2);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QAbstractButton* chevronButtonLabel(const QString& symbolName, QWidget* parent) {
  return chevronButtonLabel(symbolName, kChevronButtonSize, kChevronButtonFontSize, parent);
}

QAbstractButton* chevronButtonLabel(const QString& symbolName, int size, int fontSize,
                                    QWidget* parent) {
  auto* button = new CircleIconButton(symbolName, size, fontSize, parent);
  button->setObjectName(symbolName);
  button->setCursor(Qt::PointingHandCursor);
  button->setSymbolColor(
      [](const QWidget* drawnIn) { return drawnIn->palette().color(QPalette::BrightText); });
  const auto disc = [](const QWidget* drawnIn) {
    return viewstyle::withAlpha(drawnIn->palette().color(QPalette::Shadow), 0.6);
  };
  button->setFill(disc, disc);
  button->setFixedSize(button->sizeHint());
  return button;
}

bool makeDragItemProvider(QWidget* source, const QImage& image, const QByteArray& imageData) {
  GeneratedImageItem item;
  item.image = image;
  if (!imageData.isEmpty()) item.imageData = imageData;
  const auto copy = ResultImageFiles::writeDragCopy(item, QStringLiteral("Pictavo_"));
  if (!copy.ok()) {
    pictavo::logLine(QStringLiteral("❌ Failed to write temp drag file: ") + copy.error);
    return false;
  }
  pictavo::logLine(QStringLiteral("🎯 Image drag started: ") + QFileInfo(copy.path).fileName());
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(copy.path)});
  // The drag belongs to the window: the screen that started it may be rebuilt meanwhile.
  QDrag drag(source ? source->window() : nullptr);
  drag.setMimeData(mime);
  const QImage picture = image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  drag.setPixmap(QPixmap::fromImage(picture));
  drag.setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
  drag.exec(Qt::CopyAction, Qt::CopyAction);
  // Counted from the end of the drag, so a slow drop still finds the file.
  platform::PrivateTempFolder::shared().removeLater(copy.path, 2000);
  return true;
}
