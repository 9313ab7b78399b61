/*
 * Builds the panel's small back and arrow buttons and starts the file drag of a picture. Each
 * builder returns a new button owned by the given parent, or by the caller when that is null.
 * Colours are handed over as functions of the widget being painted instead of fixed values.
 */
#include "views/floating/FloatingButtonLabels.h"

#include "views/common/CircleIconButton.h"
#include "views/common/PaintedButton.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingDraggableImageView.h"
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
  // A click leaves the keyboard focus where it was, and Tab skips the button.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QAbstractButton* chevronButtonLabel(const QString& symbolName, QWidget* parent) {
  return chevronButtonLabel(symbolName, kChevronButtonSize, kChevronButtonFontSize, parent);
}

QAbstractButton* chevronButtonLabel(const QString& symbolName, int size, int fontSize,
                                    QWidget* parent) {
  auto* button = new CircleIconButton(symbolName, size, fontSize, parent);
  // Named after its symbol, so the left and right arrows can be told apart by object name.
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

// With this prefix a copy is named like Pictavo_1A2B3C4D.png: eight upper-case characters of a new
// UUID, then the extension.
bool makeDragItemProvider(QWidget* source, const QImage& image, const QByteArray& imageData) {
  return runImageFileDrag(source, image, imageData, QStringLiteral("Pictavo_"));
}
