#pragma once

#include <QProxyStyle>

// The app's widget style: Fusion, with the tool bar extension arrows (which every menu bar makes
// as it is built) drawn from the app's symbols in the palette's colours. Fusion's own arrows are
// PNG files, and the first PNG read probes, and so loads, every image format plugin: that took
// milliseconds on the main thread before the first window could show.
class AppStyle : public QProxyStyle {
 public:
  AppStyle();
  QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};
