#include "ppdev.h"

#include "fdio.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int fdPort = -1;
const int kClaimWaitSeconds = 3;

void onAlarm(int) {} // only there to interrupt a claim that would wait forever

// PPCLAIM without PPEXCL sleeps until the port is free; a timer bounds that sleep. A stop signal
// ends it early too, with EINTR, for the caller to act on.
int claimShared(int fd) {
    struct sigaction sa {
    }, saOld{};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &saOld);
    itimerval it{}, itOld{};
    it.it_value.tv_sec = kClaimWaitSeconds;
    setitimer(ITIMER_REAL, &it, &itOld);
    int iResult = ioctl(fd, PPCLAIM);
    int iErr = errno;
    it = itimerval{};
    setitimer(ITIMER_REAL, &it, nullptr);
    sigaction(SIGALRM, &saOld, nullptr);
    errno = iErr;
    return iResult;
}

} // namespace

bool ppdevFind(const char *pszProcDir, unsigned uAddress, std::string &sDevice, std::string &sWhy) {
    DIR *pDir = opendir(pszProcDir);
    if (pDir == nullptr) {
        sWhy = "в системе нет параллельных портов (загружен ли модуль parport_pc?)";
        return false;
    }
    std::string sSeen;
    while (dirent *pEntry = readdir(pDir)) {
        if (strncmp(pEntry->d_name, "parport", 7) != 0)
            continue;
        std::string sFile = std::string(pszProcDir) + "/" + pEntry->d_name + "/base-addr";
        FILE *pFile = fopen(sFile.c_str(), "r");
        unsigned uBase = 0;
        bool bRead = pFile != nullptr && fscanf(pFile, "%u", &uBase) == 1;
        if (pFile != nullptr)
            fclose(pFile);
        if (!bRead)
            continue;
        if (uBase == uAddress) {
            sDevice = std::string("/dev/") + pEntry->d_name;
            closedir(pDir);
            return true;
        }
        char achBase[16];
        snprintf(achBase, sizeof achBase, " 0x%x", uBase);
        sSeen += (sSeen.empty() ? "" : ", ") + std::string(pEntry->d_name) + achBase;
    }
    closedir(pDir);
    sWhy = "нет порта с этим адресом";
    if (!sSeen.empty())
        sWhy += " (есть: " + sSeen + "; другой порт выбирает NOZW_PORT=parportN)";
    return false;
}

bool ppdevOpen(const std::string &sDevice, std::string &sWhy) {
    int fd = open(sDevice.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        sWhy = strerror(errno);
        if (errno == EACCES)
            sWhy += " (нужен доступ к устройству: группа lp)";
        else if (errno == ENOENT)
            sWhy += " (загружен ли модуль ppdev?)";
        return false;
    }
    // Exclusive, so that no other driver touches the data lines while the train runs.
    if (ioctl(fd, PPEXCL) != 0) {
        sWhy = errno == ENOTTY ? "это не параллельный порт"
                               : std::string("PPEXCL: ") + strerror(errno);
        close(fd);
        return false;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        // ENXIO: another driver (lp, say) or another program is registered on the port. A
        // driver can share it; an exclusive holder keeps every other claim out.
        close(fd);
        fd = open(sDevice.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            sWhy = strerror(errno);
            return false;
        }
        if (claimShared(fd) != 0) {
            int iErr = errno;
            sWhy = iErr == EINTR || iErr == ENXIO ? "порт занят другой программой"
                                                  : std::string("PPCLAIM: ") + strerror(iErr);
            close(fd);
            errno = iErr;
            return false;
        }
    }
    int iReverse = 0; // the data lines drive, as the injectors need
    if (ioctl(fd, PPDATADIR, &iReverse) != 0) {
        sWhy = std::string("PPDATADIR: ") + strerror(errno);
        ioctl(fd, PPRELEASE);
        close(fd);
        return false;
    }
    fdPort = fd;
    return true;
}

bool ppdevWrite(byte bValue) {
    unsigned char c = bValue;
    return ioctl(fdPort, PPWDATA, &c) == 0;
}

bool ppdevClose() {
    bool bOk = closeAfter(fdPort, ioctl(fdPort, PPRELEASE) == 0);
    fdPort = -1;
    return bOk;
}
