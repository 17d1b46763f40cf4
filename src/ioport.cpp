#include "ioport.h"

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define NOZW_HAVE_IO 1
#endif

namespace {
unsigned uPort = 0;
}

#ifdef NOZW_HAVE_IO

bool ioOpen(unsigned uAddress, std::string &sWhy) {
    if (ioperm(uAddress, 1, 1) != 0) {
        sWhy = std::string("ioperm: ") + strerror(errno);
        return false;
    }
    // Where no port is, the write vanishes and the bus reads back 0xff.
    outb(0, uAddress);
    if (inb(uAddress) != 0) {
        ioperm(uAddress, 1, 0);
        sWhy = "по этому адресу нет порта (записанный 0 не читается обратно)";
        return false;
    }
    uPort = uAddress;
    return true;
}

bool ioWrite(byte bValue) {
    outb(bValue, uPort); // cannot fail once ioperm has granted the address
    return true;
}

bool ioClose() {
    return ioperm(uPort, 1, 0) == 0;
}

#else

bool ioOpen(unsigned, std::string &sWhy) {
    sWhy = "прямой ввод-вывод есть только на x86";
    return false;
}

bool ioWrite(byte) {
    errno = ENOSYS;
    return false;
}

bool ioClose() {
    return true;
}

#endif
