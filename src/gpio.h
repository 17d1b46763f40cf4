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
    ssize_t (*pfnRead)(int fd, void *p, size_t n);
};
void gpioUseKernel(const GpioKernel &st);

// A request's lines as the guardian finds them again: the chip's device number (whatever path
// named the chip) and the lines' offsets. Plain data, to cross a socket.
struct GpioLineSet {
    int nLines = 0;
    unsigned long long ullChip = 0;
    unsigned auOffsets[8] = {};
};

// A request as the guardian keeps it: its lines and its descriptor.
struct GpioHeld : GpioLineSet {
    int fd = -1;
};

// Finds the chip (gpiochipN, a device path, or the chip's label) and its lines (an offset, a
// line name, or "-" for a bit without one), and requests them as outputs at 0 for consumer
// "nozw". Refuses an unknown chip or line, a path that is no character device (without waiting
// on it), a line listed twice, a line that another consumer holds. Lines that a dead train's
// guardian holds are taken over, only once the request can follow at once. sDevice is the chip's
// device file, stHeld the request for the guardian.
bool gpioOpen(const std::string &sChip, const std::vector<std::string> &vLines,
              std::string &sDevice, GpioHeld &stHeld, std::string &sWhy);
Result gpioWrite(byte bValue);

// The bench's lines, each named by chip and line as the injectors' are. The stop input first,
// before any output: an input with edge events, a pull-up asked for where the chip offers one;
// bPressed by its level, high unless bActiveLow.
bool gpioOpenStop(const std::string &sChip, const std::string &sLine, bool bActiveLow,
                  bool &bPressed, std::string &sWhy);
// The bench outputs, on one chip, requested as outputs at 0; stHeld for the guardian.
bool gpioOpenOutputs(const std::string &sChip, const std::vector<std::string> &vLines,
                     GpioHeld &stHeld, std::string &sWhy);
// Bit k of uLevels to line k of the outputs' list.
Result gpioOutputs(unsigned uLevels);
// The stop input's level; where bEvent, one edge event is pending and is read first.
Result gpioStopPressed(bool bEvent, bool &bPressed);
// Readable while an edge event of the stop input is pending; -1 without one.
int gpioStopFd();

// Releases every request.
Result gpioClose();

// In the guardian, after nozw's death: sets every line of the request to 0.
Result gpioZero(const GpioHeld &stHeld);

// In the guardian, after gpioZero: holds the lines of both requests (the injectors' and the
// bench outputs', stBench.fd -1 for none) at 0, since a released line may float, until the next
// nozw of the same user asks for one of them (then releases them), or until SIGTERM.
void gpioHold(const GpioHeld &stHeld, const GpioHeld &stBench);
