#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <optional>

// The texts of the input image area, free of widgets.
namespace inputimagetext {

// The text with white space other than line breaks trimmed from both ends.
QString trimmedURLText(const QString& text);

}  // namespace inputimagetext
