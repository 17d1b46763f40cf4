#include "gpio.h"

#include "fdio.h"
#include "handover.h"
#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

GpioKernel stKernel = {"/dev", kernelOpen, kernelIoctl, fstat, close, read};

// A line request of this run: the injectors', the bench outputs', the stop input's.
struct Request {
    int fd = -1;
    int nLines = 0;
    int aiBit[8] = {}; // request line i stands for bit aiBit[i] of what is written
};
Request stData, stBench, stStop;
bool bStopLow = false;

enum Role {
    ROLE_OUTPUTS, // at 0 from the start
    ROLE_STOP,    // an input with edge events, pulled up where the chip can
};

// A FIFO or a terminal named as the chip must not hold the open: O_NONBLOCK.
const int kChipFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

std::string errnoText(const std::string &sWhat, int iErr) {
    std::string s = (sWhat.empty() ? "" : sWhat + ": ") + strerror(iErr);
    if (iErr == EACCES)
        // How to grant it: the package's udev rule gives the chips to the group nozw.
        s += tr(" (access to the chip is needed: the group nozw, sudo usermod -aG nozw \"$USER\", "
                "then log in again; the package installs the udev rule for it, see README)");
    return s;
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
        int fd = stKernel.pfnOpen(sPath.c_str(), kChipFlags);
        if (fd < 0 && errno == EACCES && sDenied.empty())
            sDenied = errnoText(sPath, errno);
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
    sWhy = sSeen.empty() ? trf("no GPIO chip \"%s\"", sChip.c_str())
                         : trf("no GPIO chip \"%s\" (there are: %s)", sChip.c_str(), sSeen.c_str());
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
        sWhy = trf("no line %s (the chip's lines are 0-%u)", sLine.c_str(), nLines - 1);
        return false;
    }
    for (unsigned k = 0; k < nLines; ++k) {
        gpio_v2_line_info info{};
        info.offset = k;
        if (stKernel.pfnIoctl(fdChip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
            sWhy = errnoText("GPIO_V2_GET_LINEINFO_IOCTL", errno);
            return false;
        }
        if (sLine == info.name) {
            uOffset = k;
            return true;
        }
    }
    sWhy = trf("no line named \"%s\"", sLine.c_str());
    return false;
}

// The request for the listed lines on the open chip, once every line is known, listed once and
// free or held by a dead train's guardian, which is then asked to let go.
bool requestLines(int fdChip, const std::vector<std::string> &vLines, Role eRole, Request &stReq,
                  GpioHeld &stHeld, std::string &sWhy) {
    gpiochip_info chip{};
    struct stat stChip {};
    if (stKernel.pfnFstat(fdChip, &stChip) != 0) {
        sWhy = errnoText("", errno); // the chip is named already
        return false;
    }
    int iErr = S_ISCHR(stChip.st_mode)
                   ? resultOf(stKernel.pfnIoctl(fdChip, GPIO_GET_CHIPINFO_IOCTL, &chip)).iErr
                   : ENOTTY;
    if (iErr != 0) {
        sWhy = iErr == ENOTTY ? tr("this is no GPIO chip") : errnoText("", iErr);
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
            sWhy = trf("GPIO line %u is given twice", uOffset);
            return false;
        }
        req.offsets[nLines] = uOffset;
        stReq.aiBit[nLines++] = (int)k;
    }
    unsigned auHeld[8];
    int nHeld = 0;
    std::string asHolder[8];
    for (int m = 0; m < nLines; ++m) {
        gpio_v2_line_info info{};
        info.offset = req.offsets[m];
        if (stKernel.pfnIoctl(fdChip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0 ||
            (info.flags & GPIO_V2_LINE_FLAG_USED) == 0)
            continue;
        std::string sLine = info.name[0] != '\0'
                                ? trf("GPIO line %u \"%s\"", info.offset, info.name)
                                : trf("GPIO line %u", info.offset);
        if (strcmp(info.consumer, "nozw") != 0) {
            sWhy = trf("%s is busy: \"%s\" holds it", sLine.c_str(), info.consumer);
            return false;
        }
        asHolder[nHeld] = sLine;
        auHeld[nHeld++] = info.offset;
    }
    unsigned uRefused = 0;
    if (nHeld > 0 && !handoverTake(stChip.st_rdev, auHeld, nHeld, sWhy, uRefused)) {
        if (sWhy.empty()) // nobody here hands it over: a running train's, or another user's
            sWhy =
                trf("%s is busy: \"%s\" holds it",
                    asHolder[std::find(auHeld, auHeld + nHeld, uRefused) - auHeld].c_str(), "nozw");
        return false;
    }
    strcpy(req.consumer, "nozw");
    req.num_lines = (unsigned)nLines;
    if (eRole == ROLE_OUTPUTS) {
        // Outputs from the start, at 0: the request itself must not open an injector.
        req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        req.config.num_attrs = 1;
        req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        req.config.attrs[0].attr.values = 0;
        req.config.attrs[0].mask = (1ULL << nLines) - 1;
    } else {
        req.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                           GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    }
    iErr = resultOf(stKernel.pfnIoctl(fdChip, GPIO_V2_GET_LINE_IOCTL, &req)).iErr;
    // A chip without bias: the switch's own pull-up resistor must do.
    if (eRole == ROLE_STOP &&
        (iErr == EINVAL || iErr == EOPNOTSUPP || iErr == 524 /* the kernel's ENOTSUPP */)) {
        req.config.flags &= ~(unsigned long long)GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        iErr = resultOf(stKernel.pfnIoctl(fdChip, GPIO_V2_GET_LINE_IOCTL, &req)).iErr;
    }
    if (iErr != 0) {
        sWhy = iErr == EBUSY
                   ? tr("the line is busy (held by another program or by another line of this run)")
                   : errnoText("GPIO_V2_GET_LINE_IOCTL", iErr);
        return false;
    }
    stReq.fd = req.fd;
    stReq.nLines = nLines;
    stHeld.fd = req.fd;
    stHeld.nLines = nLines;
    stHeld.ullChip = stChip.st_rdev;
    std::copy(req.offsets, req.offsets + nLines, stHeld.auOffsets);
    return true;
}

void releaseHeld(void *pArg) {
    for (int *p = static_cast<int *>(pArg); p[0] != -2; ++p)
        if (*p >= 0)
            stKernel.pfnClose(*p);
}

// The chip's lines requested for eRole; sDevice the chip's device file.
bool openLines(const std::string &sChip, const std::vector<std::string> &vLines, Role eRole,
               Request &stReq, std::string &sDevice, GpioHeld &stHeld, std::string &sWhy) {
    sDevice = findChip(sChip, sWhy);
    if (sDevice.empty())
        return false;
    int fdChip = stKernel.pfnOpen(sDevice.c_str(), kChipFlags);
    if (fdChip < 0) {
        sWhy = errnoText("", errno);
        return false;
    }
    bool bOk = requestLines(fdChip, vLines, eRole, stReq, stHeld, sWhy);
    stKernel.pfnClose(fdChip);
    return bOk;
}

Result setLines(const Request &stReq, unsigned uBits) {
    gpio_v2_line_values values{};
    values.mask = (1ULL << stReq.nLines) - 1;
    for (int k = 0; k < stReq.nLines; ++k)
        values.bits |= (unsigned long long)((uBits >> stReq.aiBit[k]) & 1) << k;
    return resultOf(stKernel.pfnIoctl(stReq.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values));
}

Result closeRequest(Request &stReq) {
    Result r = stReq.fd < 0 ? Result{} : resultOf(stKernel.pfnClose(stReq.fd));
    stReq = Request{};
    return r;
}

} // namespace

void gpioUseKernel(const GpioKernel &st) {
    stKernel = st;
}

bool gpioOpen(const std::string &sChip, const std::vector<std::string> &vLines,
              std::string &sDevice, GpioHeld &stHeld, std::string &sWhy) {
    return openLines(sChip, vLines, ROLE_OUTPUTS, stData, sDevice, stHeld, sWhy);
}

Result gpioWrite(byte bValue) {
    return setLines(stData, bValue);
}

bool gpioOpenStop(const std::string &sChip, const std::string &sLine, bool bActiveLow,
                  bool &bPressed, std::string &sWhy) {
    std::string sDevice;
    GpioHeld stHeld;
    bStopLow = bActiveLow;
    if (!openLines(sChip, {sLine}, ROLE_STOP, stStop, sDevice, stHeld, sWhy))
        return false;
    if (Result r = gpioStopPressed(false, bPressed); !r) {
        sWhy = errnoText("GPIO_V2_LINE_GET_VALUES_IOCTL", r.iErr);
        return false;
    }
    return true;
}

bool gpioOpenOutputs(const std::string &sChip, const std::vector<std::string> &vLines,
                     GpioHeld &stHeld, std::string &sWhy) {
    std::string sDevice;
    return openLines(sChip, vLines, ROLE_OUTPUTS, stBench, sDevice, stHeld, sWhy);
}

Result gpioOutputs(unsigned uLevels) {
    return setLines(stBench, uLevels);
}

Result gpioStopPressed(bool bEvent, bool &bPressed) {
    // Every event queued is taken in one read, so that a bouncing contact costs one read, and
    // an edge into the pressed sense is a press even where the level is back by now.
    bool bPressEdge = false;
    if (bEvent) {
        gpio_v2_line_event aEvents[16];
        ssize_t n = stKernel.pfnRead(stStop.fd, aEvents, sizeof aEvents);
        if (n < 0)
            return {errno};
        const unsigned uPressId =
            bStopLow ? GPIO_V2_LINE_EVENT_FALLING_EDGE : GPIO_V2_LINE_EVENT_RISING_EDGE;
        for (size_t k = 0; k < (size_t)n / sizeof aEvents[0]; ++k)
            bPressEdge = bPressEdge || aEvents[k].id == uPressId;
    }
    gpio_v2_line_values values{};
    values.mask = 1;
    if (Result r = resultOf(stKernel.pfnIoctl(stStop.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values));
        !r)
        return r;
    bPressed = bPressEdge || ((values.bits & 1) != 0) != bStopLow;
    return {};
}

int gpioStopFd() {
    return stStop.fd;
}

Result gpioClose() {
    Result r = closeRequest(stStop);
    Result rBench = closeRequest(stBench);
    Result rData = closeRequest(stData);
    return !r ? r : !rBench ? rBench : rData; // the first failure's
}

Result gpioZero(const GpioHeld &stHeld) {
    gpio_v2_line_values values{};
    values.mask = (1ULL << stHeld.nLines) - 1;
    return resultOf(stKernel.pfnIoctl(stHeld.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values));
}

void gpioHold(const GpioHeld &stHeld, const GpioHeld &stBench) {
    HeldLine aLines[kHeldLinesMax];
    int nLines = 0;
    for (const GpioHeld *p : {&stHeld, &stBench})
        for (int k = 0; p->fd >= 0 && k < p->nLines && nLines < kHeldLinesMax; ++k)
            aLines[nLines++] = {p->ullChip, p->auOffsets[k]};
    int afd[] = {stHeld.fd, stBench.fd, -2};
    // Held all the same where nobody can ask for them, until SIGTERM: safe, only not handed over.
    if (!handoverHold(aLines, nLines, releaseHeld, afd))
        for (;;)
            pause();
}
