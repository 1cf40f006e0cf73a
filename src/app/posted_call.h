#pragma once
// Runs a call later on the thread of a context object, from any thread: what
// QMetaObject::invokeMethod(context, call, Qt::QueuedConnection) does, with the call handed
// over so that the race detector sees it (see foundation/posted_hand_over.h).
#include <functional>

class QObject;

namespace qv {

// The call is dropped when context is gone before it runs.
void PostCall(QObject* context, std::function<void()> call);

} // namespace qv
