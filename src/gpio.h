// Up to eight GPIO lines through the kernel's GPIO character device, version 2 of its interface:
// line k of the list drives the injector of bit k. Every port write is one call that sets all
// listed lines, so that on a chip whose driver sets several lines at once they change together.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "types.h"

// The kernel's side of the GPIO character device as this backend meets it: the chips' folder and
// the calls on chips and line requests. The kernel's own unless a test stands a fake chip in.
struct GpioKernel {
    const char *pszDevDir;
    int (*pfnOpen)(const char *pszPath, int iFlags);
    int (*pfnIoctl)(int fd, unsigned long ulRequest, void *pArg);
    int (*pfnFstat)(int fd, struct stat *pst);
    int (*pfnClose)(int fd);
};
void gpioUseKernel(const GpioKernel &st);

// A request as the guardian keeps it: its descriptor, the chip's device number (whatever path
// named the chip) and the lines' offsets.
struct GpioHeld {
    int fd = -1;
    int nLines = 0;
    unsigned long long ullChip = 0;
    unsigned auOffsets[8] = {};
};

// Finds the chip (gpiochipN, a device path, or the chip's label) and its lines (an offset, a
// line name, or "-" for a bit without one), and requests them as outputs at 0 for consumer
// "nozw". Refuses an unknown chip or line, a path that is no character device (without waiting
// on it), a line listed twice, a line that another consumer holds. Lines that a dead train's
// guardian holds are taken over, only once the request can follow at once. sDevice is the chip's
// device file, stHeld the request for the guardian.
bool gpioOpen(const std::string &sChip, const std::vector<std::string> &vLines,
              std::string &sDevice, GpioHeld &stHeld, std::string &sWhy);
bool gpioWrite(byte bValue);
bool gpioClose();

// In the guardian, after nozw's death: sets every line of the request to 0.
bool gpioZero(const GpioHeld &stHeld);

// In the guardian, after gpioZero: holds the lines at 0, since a released line may float, until
// the next nozw of the same user asks for one of them (then releases them), or until SIGTERM.
void gpioHold(const GpioHeld &stHeld);
