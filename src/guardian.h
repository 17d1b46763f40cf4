// The guardian: a small process, started just before a train's first pulse, that sets the port
// to 0 if nozw dies without doing so itself (kill -9, an out-of-memory kill, a crash).
#pragma once

// Starts it; rescue runs in the guardian when nozw's end of their socket closes unannounced.
// Returns false with errno set where it cannot be started.
bool guardianStart(void (*pfnRescue)());

// Tells the guardian that the port is at 0 and waits for it to go. Without a guardian, nothing.
void guardianRelease();
