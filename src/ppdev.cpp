#include "ppdev.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "fdio.h"
#include "messages.h"

namespace {

PpdevKernel stKernel = {kernelOpen, kernelIoctl, close};

int fdPort = -1;
int fdInterrupts = -1; // fdPort, where its interrupts tell of the stop input
const int kClaimWaitSeconds = 3;
const byte kAckBit = 0x40; // pin 10's in the status register, the line that interrupts

void onAlarm(int) {} // only there to interrupt a claim that would wait forever

// PPCLAIM without PPEXCL sleeps until the port is free; a timer bounds that sleep, its signal let
// in for the claim whatever mask nozw was started with (a blocked one would never end it). A stop
// signal ends it early too, with EINTR, for the caller to act on. The mask and the handler are as
// they were afterwards, the timer off. 0, or the errno of the call that failed.
int claimShared(int fd) {
    struct sigaction sa {
    }, saOld{};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sigset_t stAlarm, stBefore;
    sigemptyset(&stAlarm);
    sigaddset(&stAlarm, SIGALRM);
    if (sigaction(SIGALRM, &sa, &saOld) != 0)
        return errno;
    int iErr = pthread_sigmask(SIG_UNBLOCK, &stAlarm, &stBefore);
    if (iErr == 0) {
        itimerval it{};
        it.it_value.tv_sec = kClaimWaitSeconds;
        if (setitimer(ITIMER_REAL, &it, nullptr) == 0) {
            iErr = resultOf(stKernel.pfnIoctl(fd, PPCLAIM, nullptr)).iErr;
            it = itimerval{};
            setitimer(ITIMER_REAL, &it, nullptr);
        } else {
            iErr = errno;
        }
        // An alarm due meanwhile has been taken by onAlarm already: it was let in.
        pthread_sigmask(SIG_SETMASK, &stBefore, nullptr);
    }
    sigaction(SIGALRM, &saOld, nullptr);
    return iErr;
}

// Gives up the claim and the descriptor of a port that is not to be used.
// The interrupts ppdev has counted on fd, taken: the next one makes it readable again.
Result takeInterrupts(int fd) {
    int nInterrupts = 0;
    return resultOf(stKernel.pfnIoctl(fd, PPCLRIRQ, &nInterrupts));
}

void dropPort(int fd, bool bClaimed) {
    if (bClaimed)
        stKernel.pfnIoctl(fd, PPRELEASE, nullptr);
    stKernel.pfnClose(fd);
}

} // namespace

void ppdevUseKernel(const PpdevKernel &st) {
    stKernel = st;
}

namespace {

const char *noPorts() {
    return tr("the system has no parallel ports (the drivers: sudo modprobe -a parport_pc ppdev; "
              "none even then: the port is off in the BIOS)");
}

// Whether the kernel gave sDevice's port an IRQ (parport_pc's irq=): its irq file says -1 where
// it has none, and ppdev then counts no interrupts.
bool hasIrq(const std::string &sDevice) {
    std::string sFile =
        std::string(stKernel.pszProcDir) + "/" + sDevice.substr(sDevice.rfind('/') + 1) + "/irq";
    int iIrq = -1;
    if (FILE *p = fopen(sFile.c_str(), "re")) {
        if (fscanf(p, "%d", &iIrq) != 1)
            iIrq = -1;
        fclose(p);
    }
    return iIrq >= 0;
}

// The ports the kernel knows, by pszProcDir/parportN/base-addr: each name and its base address,
// or uAddress's device where one has it. False with sWhy where the folder cannot be read.
bool listPorts(const char *pszProcDir, unsigned uAddress, std::string &sDevice, std::string &sSeen,
               std::string &sWhy) {
    DIR *pDir = opendir(pszProcDir);
    if (pDir == nullptr) {
        sWhy = errno == ENOENT ? noPorts() : std::string(pszProcDir) + ": " + strerror(errno);
        return false;
    }
    while (dirent *pEntry = readdir(pDir)) {
        if (strncmp(pEntry->d_name, "parport", 7) != 0)
            continue;
        std::string sFile = std::string(pszProcDir) + "/" + pEntry->d_name + "/base-addr";
        FILE *pFile = fopen(sFile.c_str(), "re");
        if (pFile == nullptr && errno != ENOENT) { // too few descriptors left, say
            sWhy = sFile + ": " + strerror(errno);
            closedir(pDir);
            return false;
        }
        unsigned uBase = 0;
        bool bRead = pFile != nullptr && fscanf(pFile, "%u", &uBase) == 1;
        if (pFile != nullptr)
            fclose(pFile);
        if (!bRead)
            continue;
        if (uBase == uAddress && sDevice.empty())
            sDevice = std::string("/dev/") + pEntry->d_name;
        char achBase[16];
        snprintf(achBase, sizeof achBase, " 0x%x", uBase);
        sSeen += (sSeen.empty() ? "" : ", ") + std::string(pEntry->d_name) + achBase;
    }
    closedir(pDir);
    return true;
}

} // namespace

bool ppdevFind(const char *pszProcDir, unsigned uAddress, std::string &sDevice, std::string &sWhy) {
    std::string sSeen;
    sDevice.clear();
    if (!listPorts(pszProcDir, uAddress, sDevice, sSeen, sWhy))
        return false;
    if (!sDevice.empty())
        return true;
    if (!sSeen.empty())
        sWhy = trf("no port at this address (there are: %s; NOZW_PORT=parportN chooses another)",
                   sSeen.c_str());
    else
        sWhy = trf("no port at this address (%s)", noPorts());
    return false;
}

std::string ppdevMissing(const char *pszProcDir, const std::string &sDevice) {
    std::string sDeviceFound, sSeen, sWhy;
    if (!listPorts(pszProcDir, ~0U, sDeviceFound, sSeen, sWhy))
        return sWhy;
    std::string sName = sDevice.substr(sDevice.rfind('/') + 1);
    // The kernel knows the port but gives it no device file: ppdev is not loaded.
    if ((", " + sSeen).find(", " + sName + " ") != std::string::npos)
        return tr("no device file (the module ppdev: sudo modprobe ppdev)");
    if (sSeen.empty())
        return noPorts();
    return trf("no such port (there are: %s)", sSeen.c_str());
}

bool ppdevOpen(const std::string &sDevice, const ParallelBench &stBench, bool &bStopped,
               std::string &sWhy) {
    bStopped = false;
    int fd = stKernel.pfnOpen(sDevice.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            sWhy = ppdevMissing(stKernel.pszProcDir, sDevice);
        else if (errno == EACCES)
            sWhy = trf("%s (access to the port is needed: the group lp, sudo usermod -aG lp "
                       "\"$USER\", then log in again)",
                       strerror(errno));
        else
            sWhy = strerror(errno);
        return false;
    }
    // Exclusive, so that no other driver touches the data lines while the train runs.
    if (stKernel.pfnIoctl(fd, PPEXCL, nullptr) != 0) {
        sWhy = errno == ENOTTY ? tr("this is no parallel port")
                               : std::string("PPEXCL: ") + strerror(errno);
        dropPort(fd, false);
        return false;
    }
    if (stKernel.pfnIoctl(fd, PPCLAIM, nullptr) != 0) {
        // ENXIO: another driver (lp, say) or another program is registered on the port. A
        // driver can share it; an exclusive holder keeps every other claim out.
        stKernel.pfnClose(fd);
        fd = stKernel.pfnOpen(sDevice.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            sWhy = strerror(errno);
            return false;
        }
        if (int iErr = claimShared(fd)) {
            sWhy = iErr == EINTR || iErr == ENXIO ? tr("the port is held by another program")
                                                  : std::string("PPCLAIM: ") + strerror(iErr);
            dropPort(fd, false);
            return false;
        }
    }
    // The stop input before anything is written.
    unsigned char cStatus = 0;
    if (stBench.bStopBit != 0 && stKernel.pfnIoctl(fd, PPRSTATUS, &cStatus) != 0) {
        sWhy = std::string("PPRSTATUS: ") + strerror(errno);
        dropPort(fd, true);
        return false;
    }
    if (stBench.bStopBit != 0 && pinsStopPressed(stBench, cStatus)) {
        bStopped = true;
        dropPort(fd, true);
        return false;
    }
    // The latch first, the direction after: a port turned to drive must drive 0.
    unsigned char cZero = 0;
    if (stKernel.pfnIoctl(fd, PPWDATA, &cZero) != 0) {
        sWhy = std::string("PPWDATA: ") + strerror(errno);
        dropPort(fd, true);
        return false;
    }
    ppdev_frob_struct stFrob{stBench.bControlMask, stBench.bControlRest};
    if (stBench.bControlMask != 0 && stKernel.pfnIoctl(fd, PPFCONTROL, &stFrob) != 0) {
        sWhy = std::string("PPFCONTROL: ") + strerror(errno);
        dropPort(fd, true);
        return false;
    }
    int iReverse = 0; // the data lines drive, as the injectors need
    if (stKernel.pfnIoctl(fd, PPDATADIR, &iReverse) != 0) {
        sWhy = std::string("PPDATADIR: ") + strerror(errno);
        dropPort(fd, true);
        return false;
    }
    // Interrupts counted before now are no edges of this run's.
    fdInterrupts = stBench.bStopBit == kAckBit && hasIrq(sDevice) && takeInterrupts(fd) ? fd : -1;
    fdPort = fd;
    return true;
}

int ppdevStopFd() {
    return fdInterrupts;
}

Result ppdevStopEvent() {
    return takeInterrupts(fdPort);
}

Result ppdevWrite(byte bValue) {
    unsigned char c = bValue;
    return resultOf(stKernel.pfnIoctl(fdPort, PPWDATA, &c));
}

Result ppdevControl(byte bMask, byte bValue) {
    ppdev_frob_struct st{bMask, bValue};
    return resultOf(stKernel.pfnIoctl(fdPort, PPFCONTROL, &st));
}

Result ppdevStatus(byte &bStatus) {
    unsigned char c = 0;
    Result r = resultOf(stKernel.pfnIoctl(fdPort, PPRSTATUS, &c));
    if (r)
        bStatus = c;
    return r;
}

Result ppdevClose() {
    Result r = resultOf(stKernel.pfnIoctl(fdPort, PPRELEASE, nullptr));
    Result rClose = resultOf(stKernel.pfnClose(fdPort));
    fdPort = fdInterrupts = -1;
    return r ? rClose : r; // the first failure's
}
