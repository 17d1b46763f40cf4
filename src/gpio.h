// Up to eight GPIO lines through the kernel's GPIO character device, version 2 of its interface:
// line k of the list drives the injector of bit k. Every port write is one call that sets all
// listed lines, so that on a chip whose driver sets several lines at once they change together.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// Finds the chip (gpiochipN, a device path, or the chip's label) and its lines (an offset, a
// line name, or "-" for a bit without one), and requests them as outputs at 0 for consumer
// "nozw". Refuses an unknown chip or line, a line listed twice, a line that another consumer
// holds. sDevice is the chip's device file.
bool gpioOpen(const std::string &sChip, const std::vector<std::string> &vLines,
              std::string &sDevice, std::string &sWhy);
bool gpioWrite(byte bValue);
bool gpioClose();

// The request's descriptor, and the chip's device number and the lines' offsets (the number of
// lines returned), for the guardian to keep.
int gpioRequestFd();
int gpioLines(unsigned long long &ullChip, unsigned (&auOffsets)[8]);

// In the guardian, after nozw's death: sets every line of the request to 0.
bool gpioZero(int fdRequest, int nLines);

// Releases the lines of a kept request.
bool gpioRelease(int fdRequest);

// Where a guardian that holds a line after a death is asked to let go (gpioOpen asks): one
// abstract socket name per line, keyed on the chip's device number, so that any spelling of the
// chip's path finds it.
sockaddr_un gpioHoldAddress(unsigned long long ullChip, unsigned uOffset, socklen_t &nLen);
