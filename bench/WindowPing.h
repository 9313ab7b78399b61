#pragma once

#include <xcb/xcb.h>

#include <cstdint>

// Sends the window manager's `_NET_WM_PING` to window with serial standing in for its time
// stamp: the window's own thread answers it, so its reply shows how late that thread is.
inline void sendWindowPing(xcb_connection_t* connection, xcb_window_t window,
                           xcb_atom_t protocols, xcb_atom_t ping, uint32_t serial) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = protocols;
  event.data.data32[0] = ping;
  event.data.data32[1] = serial;
  event.data.data32[2] = window;
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}
