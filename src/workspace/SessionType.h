#pragma once

// The kind of a session; only playground tabs load a model's example.
enum class SessionType { playground, floating, history, subscription };
