#pragma once
// The plain event of both programs' components: a handler bound at run time
// that learns only who raised it.

#include <functional>

using TNotifyEvent = std::function<void(void *Sender)>;
