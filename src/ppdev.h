// A PC parallel port through the kernel's ppdev interface.
#pragma once

#include <string>

#include "types.h"

// Finds the device file of the port whose base address, as pszProcDir/parportN/base-addr gives
// it, is uAddress. pszProcDir is /proc/sys/dev/parport outside tests.
bool ppdevFind(const char *pszProcDir, unsigned uAddress, std::string &sDevice, std::string &sWhy);

// Opens and claims the port (exclusively where the kernel allows) and sets its data lines to
// drive. Nothing is written. A port that another program holds is reported at once, or after a
// short wait where it is only shared; a signal during that wait ends it with errno EINTR.
bool ppdevOpen(const std::string &sDevice, std::string &sWhy);
bool ppdevWrite(byte bValue);
bool ppdevClose();
