#pragma once

// Stores a published value and tells its observers, only when it really changed (views redraw
// on every notification).
template <typename Object, typename T>
void publish(Object* object, T& member, const T& value, void (Object::*changed)()) {
  if (member == value) return;
  member = value;
  (object->*changed)();
}
