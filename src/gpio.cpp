#include "gpio.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int kernelIoctl(int fd, unsigned long ulRequest, void *pArg) {
    return ioctl(fd, ulRequest, pArg);
}

int kernelOpen(const char *pszPath, int iFlags) {
    return open(pszPath, iFlags);
}

GpioKernel stKernel = {"/dev", kernelOpen, kernelIoctl, fstat, close};

int fdRequest = -1;
int nRequested = 0;
int aiBit[8];                 // request line i drives mask bit aiBit[i]
unsigned auRequested[8];      // and is the chip's line auRequested[i]
unsigned long long ullChipId; // the chip's device number

// How to grant it, as the README tells (a udev rule for the group lp).
const char kAccessHint[] = " (нужен доступ к устройству: правило udev для группы lp, см. README)";

std::string errnoText(const std::string &sWhat) {
    std::string s = (sWhat.empty() ? "" : sWhat + ": ") + strerror(errno);
    if (errno == EACCES)
        s += kAccessHint;
    return s;
}

// Asks a guardian that holds this line after a death to release its lines, and waits a second
// at most for it to do so.
void takeOver(unsigned long long ullChip, unsigned uOffset) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t nLen = 0;
    sockaddr_un sa = gpioHoldAddress(ullChip, uOffset, nLen);
    if (fd >= 0 && connect(fd, (sockaddr *)&sa, nLen) == 0) {
        pollfd pfd{fd, POLLIN, 0};
        char c;
        while (poll(&pfd, 1, 1000) > 0 && read(fd, &c, 1) > 0) {
        }
    }
    if (fd >= 0)
        close(fd);
}

std::string findChip(const std::string &sChip, std::string &sWhy) {
    if (sChip[0] == '/')
        return sChip;
    const std::string sDir = std::string(stKernel.pszDevDir) + "/";
    bool bNumbered = sChip.rfind("gpiochip", 0) == 0 && sChip.size() > 8 &&
                     sChip.find_first_not_of("0123456789", 8) == std::string::npos;
    if (bNumbered)
        return sDir + sChip;
    // A label, as the kernel reports it; the chips in the order of their numbers.
    std::string sSeen, sDenied;
    dirent **apEntries = nullptr;
    int nEntries = scandir(
        stKernel.pszDevDir, &apEntries,
        [](const dirent *p) -> int { return strncmp(p->d_name, "gpiochip", 8) == 0; }, versionsort);
    std::string sFound;
    for (int k = 0; k < nEntries; ++k) {
        std::string sName = apEntries[k]->d_name;
        std::string sPath = sDir + sName;
        int fd = stKernel.pfnOpen(sPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES && sDenied.empty())
            sDenied = errnoText(sPath);
        gpiochip_info info{};
        if (fd >= 0 && stKernel.pfnIoctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0) {
            if (sChip == info.label && sFound.empty())
                sFound = sPath;
            sSeen += (sSeen.empty() ? "" : ", ") + sName + " «" + info.label + "»";
        }
        if (fd >= 0)
            stKernel.pfnClose(fd);
    }
    for (int k = 0; k < nEntries; ++k)
        free(apEntries[k]);
    free(apEntries);
    if (!sFound.empty())
        return sFound;
    sWhy = "нет GPIO-чипа «" + sChip + "»" + (sSeen.empty() ? "" : " (есть: " + sSeen + ")");
    if (!sDenied.empty()) // the chip may be one that cannot be opened
        sWhy += "; " + sDenied;
    return "";
}

// The offset of a line given by offset or by name.
bool findLine(int fdChip, unsigned nLines, const std::string &sLine, unsigned &uOffset,
              std::string &sWhy) {
    // Digits alone are an offset, however many: a name of digits only cannot be told from one.
    if (sLine.find_first_not_of("0123456789") == std::string::npos) {
        size_t nFirst = std::min(sLine.find_first_not_of('0'), sLine.size() - 1);
        std::string sDigits = sLine.substr(nFirst);
        if (sDigits.size() <= 9 && (uOffset = (unsigned)std::stoul(sDigits)) < nLines)
            return true;
        sWhy = "нет линии " + sLine + " (у чипа линии 0–" + std::to_string(nLines - 1) + ")";
        return false;
    }
    for (unsigned k = 0; k < nLines; ++k) {
        gpio_v2_line_info info{};
        info.offset = k;
        if (stKernel.pfnIoctl(fdChip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
            sWhy = errnoText("GPIO_V2_GET_LINEINFO_IOCTL");
            return false;
        }
        if (sLine == info.name) {
            uOffset = k;
            return true;
        }
    }
    sWhy = "нет линии с именем «" + sLine + "»";
    return false;
}

// The request for the listed lines on the open chip, once every line is known, listed once and
// free (a guardian holding one after a death asked to let go first).
bool requestLines(int fdChip, const std::vector<std::string> &vLines, std::string &sWhy) {
    gpiochip_info chip{};
    struct stat stChip {};
    if (stKernel.pfnIoctl(fdChip, GPIO_GET_CHIPINFO_IOCTL, &chip) != 0 ||
        stKernel.pfnFstat(fdChip, &stChip) != 0) {
        sWhy = errno == ENOTTY ? "это не GPIO-чип" : errnoText(""); // the chip is named already
        return false;
    }
    gpio_v2_line_request req{};
    int nLines = 0;
    for (size_t k = 0; k < vLines.size(); ++k) {
        if (vLines[k] == "-")
            continue;
        unsigned uOffset = 0;
        if (!findLine(fdChip, chip.lines, vLines[k], uOffset, sWhy))
            return false;
        if (std::find(req.offsets, req.offsets + nLines, uOffset) != req.offsets + nLines) {
            sWhy = "линия " + std::to_string(uOffset) + " указана дважды";
            return false;
        }
        req.offsets[nLines] = uOffset;
        aiBit[nLines++] = (int)k;
    }
    for (int m = 0; m < nLines; ++m)
        takeOver(stChip.st_rdev, req.offsets[m]);
    for (int m = 0; m < nLines; ++m) {
        gpio_v2_line_info info{};
        info.offset = req.offsets[m];
        if (stKernel.pfnIoctl(fdChip, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0 &&
            (info.flags & GPIO_V2_LINE_FLAG_USED) != 0) {
            sWhy = "линия " + std::to_string(info.offset) +
                   (info.name[0] != '\0' ? std::string(" «") + info.name + "»" : "") +
                   " занята: её держит «" + info.consumer + "»";
            return false;
        }
    }
    // Outputs from the start, at 0: the request itself must not open an injector.
    strcpy(req.consumer, "nozw");
    req.num_lines = (unsigned)nLines;
    req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[0].attr.values = 0;
    req.config.attrs[0].mask = (1ULL << nLines) - 1;
    if (stKernel.pfnIoctl(fdChip, GPIO_V2_GET_LINE_IOCTL, &req) != 0) {
        sWhy =
            errno == EBUSY ? "линия занята другой программой" : errnoText("GPIO_V2_GET_LINE_IOCTL");
        return false;
    }
    fdRequest = req.fd;
    nRequested = nLines;
    ullChipId = stChip.st_rdev;
    std::copy(req.offsets, req.offsets + nLines, auRequested);
    return true;
}

} // namespace

sockaddr_un gpioHoldAddress(unsigned long long ullChip, unsigned uOffset, socklen_t &nLen) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string sName = "nozw-gpio-hold:" + std::to_string(ullChip) + ":" +
                        std::to_string(uOffset); // abstract: the first byte stays 0
    memcpy(sa.sun_path + 1, sName.data(), sName.size());
    nLen = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + sName.size());
    return sa;
}

void gpioUseKernel(const GpioKernel &st) {
    stKernel = st;
}

bool gpioOpen(const std::string &sChip, const std::vector<std::string> &vLines,
              std::string &sDevice, std::string &sWhy) {
    sDevice = findChip(sChip, sWhy);
    if (sDevice.empty())
        return false;
    int fdChip = stKernel.pfnOpen(sDevice.c_str(), O_RDONLY | O_CLOEXEC);
    if (fdChip < 0) {
        sWhy = errnoText("");
        return false;
    }
    bool bOk = requestLines(fdChip, vLines, sWhy);
    stKernel.pfnClose(fdChip);
    return bOk;
}

bool gpioWrite(byte bValue) {
    gpio_v2_line_values values{};
    values.mask = (1ULL << nRequested) - 1;
    for (int k = 0; k < nRequested; ++k)
        values.bits |= (unsigned long long)((bValue >> aiBit[k]) & 1) << k;
    return stKernel.pfnIoctl(fdRequest, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
}

bool gpioClose() {
    bool bOk = stKernel.pfnClose(fdRequest) == 0;
    fdRequest = -1;
    return bOk;
}

int gpioRequestFd() {
    return fdRequest;
}

int gpioLines(unsigned long long &ullChip, unsigned (&auOffsets)[8]) {
    ullChip = ullChipId;
    for (int m = 0; m < nRequested; ++m)
        auOffsets[m] = auRequested[m];
    return nRequested;
}

bool gpioZero(int fd, int nLines) {
    gpio_v2_line_values values{};
    values.mask = (1ULL << nLines) - 1;
    return stKernel.pfnIoctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
}

bool gpioRelease(int fd) {
    return stKernel.pfnClose(fd) == 0;
}
