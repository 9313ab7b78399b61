#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <optional>

// The texts of the input image area, free of widgets.
namespace inputimagetext {

// The text with white space other than line breaks trimmed from both ends.
QString trimmedURLText(const QString& text);

// The toasts of an image that could not be loaded, by where it came from.
inline const QString kFileLoadFailed = QStringLiteral("Failed to load image from file");
inline const QString kURLLoadFailed = QStringLiteral("Failed to load image from URL");

}  // namespace inputimagetext
