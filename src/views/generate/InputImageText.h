#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <optional>

#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"

// The texts of the input image area, free of widgets.
namespace inputimagetext {

// The text with white space other than line breaks trimmed from both ends.
QString trimmedURLText(const QString& text);

// The toasts of an image that could not be loaded, by where it came from.
inline const QString kFileLoadFailed = QStringLiteral("Failed to load image from file");
inline const QString kURLLoadFailed = QStringLiteral("Failed to load image from URL");

// Why a typed address gave no image, as far as the user can do something about it; anything
// else (a server error, a refused redirect, a download that trickled past its deadline) is
// `other`, told only in the log.
enum class URLFailure {
  other,
  invalidAddress,
  notHttps,
  secureConnection,
  unreachable,
  hostNotFound,
  noAnswer,
  notFound,
  notAnImage,
  tooLarge
};

// The address that typed text (already trimmed) names, or an invalid URL when it names none:
// a relative reference ("cat", "photo.png") is no address to load, nor is a web address
// without a host ("https:photo.png").
QUrl typedAddress(const QString& text);

// The toast of a typed address that gave no image: kURLLoadFailed, and the cause where the user
// can act on it.
QString urlLoadFailedText(URLFailure failure);
// The cause of a download of url that failed.
URLFailure downloadFailure(const QUrl& url, const ImageFetcher::Result& fetched);
// The cause of downloaded bytes that are no image the app takes.
URLFailure decodeFailure(const platform::ImageDecoder::Result& decoded);

}  // namespace inputimagetext
