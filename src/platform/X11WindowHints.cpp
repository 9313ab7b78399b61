#include "platform/X11WindowHints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kNetWmStateAdd = 1;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                const uint32_t (&data)[5]) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::memcpy(event.data.data32, data, sizeof(data));
  xcb_send_event(c, 0, tree->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

void keepOnAllWorkspaces(QWindow* window) {
  if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  const auto id = xcb_window_t(window->winId());
  // One connection for the app's life: the atoms are looked up once.
  static const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
  static const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  static const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
  if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                      &kAllDesktops);
  // A window that is not mapped has no states of the window manager's; Qt merges its own
  // (above) into this one when it maps the window.
  if (!window->isVisible())
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
  // A mapped window's states belong to the window manager: ask it.
  if (window->isVisible()) {
    sendToRoot(c, id, state, {kNetWmStateAdd, sticky, 0, 1, 0});
    sendToRoot(c, id, desktop, {kAllDesktops, 1, 0, 0, 0});
  }
  xcb_flush(c);
}

}  // namespace platform
