// Direct port I/O (ioperm, outb) for machines without ppdev, used only when asked for.
#pragma once

#include <string>

#include "nozwash.h"

// Gains access and checks that a port answers: writes 0, the safe state, and reads it back.
bool ioOpen(unsigned uAddress, std::string &sWhy);
bool ioWrite(byte bValue);
bool ioClose();
