#pragma once

#include "host/channel/messenger.h"

// The Qt side of the channel messenger: posts each task to the application object's thread
// (the main thread) as a queued call, so it runs from the event loop, never inside the caller.
// Tasks posted while no QCoreApplication exists are dropped.
norvi::channel::Messenger::PostTask MainThreadPoster();
