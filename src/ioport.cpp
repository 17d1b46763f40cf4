#include "ioport.h"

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

} // namespace

std::string ioportsOwner(const char *pszFile, unsigned uFirst, unsigned uLast) {
    // Lines as "  0378-037a : parport0"; indentation nests a device in the bus that holds it.
    std::vector<Range> v;
    if (FILE *pFile = fopen(pszFile, "r")) {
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
    }
    for (size_t k = 0; k < v.size(); ++k) {
        bool bHolds = k + 1 < v.size() && v[k + 1].nDepth > v[k].nDepth;
        if (!bHolds && v[k].uFirst <= uLast && uFirst <= v[k].uLast)
            return v[k].sName;
    }
    return "";
}

#ifdef NOZW_HAVE_IO

namespace {

unsigned uPort = 0;
const unsigned kRegisters = 3;       // data, status, control
const unsigned char kReverse = 0x20; // control register: the data lines read instead of drive

} // namespace

bool ioOpen(unsigned uAddress, std::string &sWhy) {
    // A typo must not write to whatever else answers there (0xcf9 resets the machine).
    std::string sOwner = ioportsOwner("/proc/ioports", uAddress, uAddress + kRegisters - 1);
    if (!sOwner.empty() && sOwner.rfind("parport", 0) != 0) {
        sWhy = "этот адрес занимает не параллельный порт, а " + sOwner;
        return false;
    }
    if (uAddress + kRegisters - 1 > 0xFFFF || ioperm(uAddress, kRegisters, 1) != 0) {
        sWhy = std::string("ioperm: ") + strerror(errno);
        return false;
    }
    outb((unsigned char)(inb(uAddress + 2) & ~kReverse), uAddress + 2);
    // Where no port is, the write vanishes and the bus reads back 0xff.
    outb(0, uAddress);
    if (inb(uAddress) != 0) {
        ioperm(uAddress, kRegisters, 0);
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
    return ioperm(uPort, kRegisters, 0) == 0;
}

#else

bool ioOpen(unsigned, std::string &sWhy) {
    sWhy = "на этой архитектуре нет прямого ввода-вывода в порты (только x86)";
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
