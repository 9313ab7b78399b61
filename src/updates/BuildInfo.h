#pragma once

#include <QByteArray>
#include <QUrl>

// Values fixed when the executable is built (CMake cache: PICTAVO_BUILD_NUMBER,
// PICTAVO_UPDATE_FEED_URL, PICTAVO_UPDATE_PUBLIC_KEY). One generated unit defines them, and each
// executable links its own: test executables get the testing variant, in which the feed address
// and key come from the environment (PICTAVO_UPDATE_FEED_URL, PICTAVO_UPDATE_PUBLIC_KEY).
namespace buildinfo {

// A positive whole number; each release's is higher than the one before.
qint64 buildNumber();
// Empty when this build takes no updates.
QUrl updateFeedURL();
// The base64 text of the raw 32-byte Ed25519 public key that signs the feed and archives.
QByteArray updatePublicKey();
// True only in test executables: loopback http feeds are accepted there.
bool updateTesting();

}  // namespace buildinfo
