#include "ioport.h"
#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define NOZW_HAVE_IO 1
#endif

namespace {

struct Range {
    unsigned uFirst, uLast;
    size_t nDepth;
    std::string sName;
};

// The file's ranges; false where it cannot be read.
bool ioportsRead(const char *pszFile, std::vector<Range> &v) {
    // Lines as "  0378-037a : parport0"; indentation nests a device in the bus that holds it.
    FILE *pFile = fopen(pszFile, "re");
    if (pFile == nullptr)
        return false;
    char achLine[256];
    while (fgets(achLine, sizeof achLine, pFile) != nullptr) {
        Range r{};
        int nName = 0;
        r.nDepth = strspn(achLine, " ");
        if (sscanf(achLine, " %x-%x : %n", &r.uFirst, &r.uLast, &nName) < 2 || nName == 0)
            continue;
        r.sName = achLine + nName;
        r.sName.erase(r.sName.find_last_not_of('\n') + 1);
        v.push_back(r);
    }
    fclose(pFile);
    return true;
}

std::string ownerIn(const std::vector<Range> &v, unsigned uFirst, unsigned uLast) {
    for (size_t k = 0; k < v.size(); ++k) {
        bool bHolds = k + 1 < v.size() && v[k + 1].nDepth > v[k].nDepth;
        if (!bHolds && v[k].uFirst <= uLast && uFirst <= v[k].uLast)
            return v[k].sName;
    }
    return "";
}

} // namespace

std::string ioportsOwner(const char *pszFile, unsigned uFirst, unsigned uLast) {
    std::vector<Range> v;
    ioportsRead(pszFile, v);
    return ownerIn(v, uFirst, uLast);
}

bool ioportsProve(const char *pszFile, unsigned uFirst, unsigned uLast, std::string &sWhy) {
    std::vector<Range> v;
    if (!ioportsRead(pszFile, v)) {
        sWhy = trf("%s: %s: no way to make sure a parallel port is at this address", pszFile,
                   strerror(errno));
        return false;
    }
    // To all but root the kernel shows every range as 0000-0000.
    if (std::none_of(v.begin(), v.end(), [](const Range &r) { return r.uLast != 0; })) {
        sWhy = trf("%s shows no addresses (only root sees them): no way to make sure a parallel "
                   "port is at this address",
                   pszFile);
        return false;
    }
    for (const Range &r : v)
        if (r.sName.rfind("parport", 0) == 0 && r.uFirst <= uFirst && uLast <= r.uLast)
            return true;
    std::string sOwner = ownerIn(v, uFirst, uLast);
    if (sOwner.empty())
        sWhy = trf("the kernel knows no parallel port at this address (%s)", pszFile);
    else if (sOwner.rfind("parport", 0) == 0)
        sWhy = trf("only some of the registers at this address are a parallel port's (%s)",
                   sOwner.c_str());
    else
        sWhy = trf("this address is taken not by a parallel port but by %s", sOwner.c_str());
    return false;
}

#ifdef NOZW_HAVE_IO

namespace {

unsigned uPort = 0;
unsigned char cControl = 0;          // the control register as last written
const unsigned kRegisters = 3;       // data, status, control
const unsigned char kReverse = 0x20; // control register: the data lines read instead of drive

} // namespace

bool ioOpen(unsigned uAddress, const ParallelBench &stBench, bool &bStopped, std::string &sWhy) {
    bStopped = false;
    // A typo must not write to whatever else answers there (0xcf9 resets the machine): only an
    // address the kernel vouches for as a parallel port's.
    if (uAddress + kRegisters - 1 > 0xFFFF) {
        sWhy = tr("the port's address is too large");
        return false;
    }
    if (!ioportsProve("/proc/ioports", uAddress, uAddress + kRegisters - 1, sWhy))
        return false;
    if (ioperm(uAddress, kRegisters, 1) != 0) {
        sWhy = std::string("ioperm: ") + strerror(errno);
        return false;
    }
    if (stBench.bStopBit != 0 && pinsStopPressed(stBench, inb(uAddress + 1))) {
        ioperm(uAddress, kRegisters, 0);
        bStopped = true;
        return false;
    }
    cControl = (unsigned char)((inb(uAddress + 2) & ~kReverse & ~stBench.bControlMask) |
                               stBench.bControlRest);
    outb(cControl, uAddress + 2);
    // Where no port is, the write vanishes and the bus reads back 0xff.
    outb(0, uAddress);
    if (inb(uAddress) != 0) {
        ioperm(uAddress, kRegisters, 0);
        sWhy = tr("no port at this address (a 0 written does not read back)");
        return false;
    }
    uPort = uAddress;
    return true;
}

Result ioWrite(byte bValue) {
    outb(bValue, uPort); // cannot fail once ioperm has granted the address
    return {};
}

Result ioControl(byte bMask, byte bValue) {
    cControl = (unsigned char)((cControl & ~bMask) | (bValue & bMask));
    outb(cControl, uPort + 2);
    return {};
}

Result ioStatus(byte &bStatus) {
    bStatus = inb(uPort + 1);
    return {};
}

Result ioClose() {
    return resultOf(ioperm(uPort, kRegisters, 0));
}

#else

bool ioOpen(unsigned, const ParallelBench &, bool &, std::string &sWhy) {
    sWhy = tr("this architecture has no direct port I/O (x86 alone has it)");
    return false;
}

// Never reached: ioOpen refuses every port here.
Result ioWrite(byte) {
    return {ENOSYS};
}

Result ioControl(byte, byte) {
    return {ENOSYS};
}

Result ioStatus(byte &) {
    return {ENOSYS};
}

Result ioClose() {
    return {};
}

#endif
