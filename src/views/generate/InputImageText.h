#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <optional>

// The texts of the input image area, free of widgets.
namespace inputimagetext {

// The count label of the section header: "(1-4 images)", "(1 image)", "(3 images)"; nothing
// when the model sets no maximum or one below 1. The minimum counts 1 when absent.
std::optional<QString> countLabelText(std::optional<qint64> maxImages,
                                      std::optional<qint64> minImages);

// The text with white space other than line breaks trimmed from both ends.
QString trimmedURLText(const QString& text);

// An address as the log lines show it: without user info, query or fragment.
QString loggableURL(const QUrl& url);

}  // namespace inputimagetext
