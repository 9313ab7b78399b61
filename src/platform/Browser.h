#pragma once

#include <QUrl>
#include <functional>

// Opening addresses in the user's default browser.
namespace platform::Browser {

// Opens the address (QDesktopServices by default); false when nothing could open it.
bool openUrl(const QUrl& url);

// Tests capture opened addresses instead of launching a browser; an empty hook restores the
// default.
void setOpenHook(std::function<bool(const QUrl&)> hook);

// Addresses from outside are opened only when https, or http to this machine (loopback).
bool isSafeWebUrl(const QUrl& url);

// "scheme://host" (with the port when given): what may be logged of an address that can carry
// secrets in its path or query, or name the user in its path. Every logged address goes through
// it.
QString loggableAddress(const QUrl& url);

// The text (an error of a download, say) with each written form of the address cut down to
// loggableAddress.
QString withLoggableAddress(QString text, const QUrl& url);

}  // namespace platform::Browser
