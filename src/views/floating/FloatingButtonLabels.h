#pragma once

#include <QByteArray>
#include <QString>

class QAbstractButton;
class QImage;
class QWidget;

// The small buttons the panel's inner screens share. Each is a plain button: it has no action
// of its own, the screen connects its clicked signal. Colours come from the palette at paint
// time, so a theme switch shows at once.

// The round arrow's sizes: the result preview's, and the history card's (which paints its own).
inline constexpr int kChevronButtonSize = 32;
inline constexpr int kChevronButtonFontSize = 16;
inline constexpr int kCardChevronButtonSize = 24;
inline constexpr int kCardChevronButtonFontSize = 12;

// The blue "Back" button of the panel's inner screens: "chevron.left" at 10 pt and "Back" at
// 11 pt medium, 4 apart.
QAbstractButton* backButtonLabel(QWidget* parent = nullptr);

// The round arrow ("chevron.left" / "chevron.right"): the symbol in white at the font size,
// centred on a black circle at 60 % of size × size.
QAbstractButton* chevronButtonLabel(const QString& symbolName, QWidget* parent = nullptr);
QAbstractButton* chevronButtonLabel(const QString& symbolName, int size, int fontSize,
                                    QWidget* parent = nullptr);

// The drag of the history card's and the result preview's picture: a file copy of the image (its
// encoded bytes as they are when given, else a PNG) in the run's private temporary folder, offered
// as a copy and removed a while after the drag ends. False when nothing could be written (logged);
// nothing is dragged then.
bool makeDragItemProvider(QWidget* source, const QImage& image, const QByteArray& imageData = {});
