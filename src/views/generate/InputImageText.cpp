/*
 * Turns typed text into an address and a failed load into the toast that explains it. The text is
 * trimmed first, then parsed by typedAddress. A failed download or decode is reduced to one
 * URLFailure, which urlLoadFailedText puts into words.
 */
#include "views/generate/InputImageText.h"

namespace inputimagetext {

namespace {
// Spaces of every kind and the tab; line breaks stay.
bool isTrimmedSpace(QChar c) {
  // The tab is a control character, not a space separator, so it needs its own test.
  return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isWebScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}
}  // namespace

QString trimmedURLText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimmedSpace(text.at(begin))) ++begin;
  while (end > begin && isTrimmedSpace(text.at(end - 1))) --end;
  // Text of spaces alone ends with begin equal to end and gives an empty string.
  return text.mid(begin, end - begin);
}

QString urlLoadFailedText(URLFailure failure) {
  const auto because = [](const char* cause) {
    // A cause is appended after a colon, as in "Failed to load image from URL: the image is too
    // large".
    return kURLLoadFailed + QStringLiteral(": ") + QLatin1String(cause);
  };
  switch (failure) {
    case URLFailure::invalidAddress:
      return because("the address is not valid");
    case URLFailure::notHttps:
      return because("only https addresses can be loaded");
    case URLFailure::secureConnection:
      return because("the secure connection failed");
    case URLFailure::unreachable:
      return because("the server could not be reached");
    case URLFailure::hostNotFound:
      return because("the address's host was not found");
    case URLFailure::noAnswer:
      return because("the server did not answer in time");
    case URLFailure::notFound:
      return because("the address was not found");
    case URLFailure::notAnImage:
      return because("the address is not an image");
    case URLFailure::tooLarge:
      return because("the image is too large");
    case URLFailure::other:
      break;
  }
  return kURLLoadFailed;
}

QUrl typedAddress(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (url.isValid() && !url.isRelative() && !(isWebScheme(url) && url.host().isEmpty())) return url;
  return {};
}

URLFailure downloadFailure(const QUrl& url, const ImageFetcher::Result& fetched) {
  // The first match wins, so the address rule decides before the fetch result is looked at.
  if (!ImageFetcher::isAllowedUrl(url)) return URLFailure::notHttps;
  if (fetched.secureConnectionFailed) return URLFailure::secureConnection;
  if (fetched.tooLarge) return URLFailure::tooLarge;
  if (fetched.hostNotFound) return URLFailure::hostNotFound;
  if (fetched.unreachable) return URLFailure::unreachable;
  if (fetched.noAnswer) return URLFailure::noAnswer;
  // Only 404 and 410 mean the address is gone; a 500 falls through to `other`.
  if (fetched.outcome == ImageFetcher::Result::Outcome::HttpError &&
      (fetched.httpStatus == 404 || fetched.httpStatus == 410))
    return URLFailure::notFound;
  return URLFailure::other;
}

URLFailure decodeFailure(const platform::ImageDecoder::Result& decoded) {
  // Every decode failure other than size counts as not an image.
  return decoded.tooLarge() ? URLFailure::tooLarge : URLFailure::notAnImage;
}

}  // namespace inputimagetext
