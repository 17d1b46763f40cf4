// The GPIO backend against a fake chip at the kernel's boundary: how lines are found, what is
// requested, what each write sets, and how the guardians of dead trains hold their lines and
// hand them over to the next nozw of their user, whatever spelling names the chip, and to nobody
// else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <linux/gpio.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpio.h"
#include "handover.h"
#include "support.h"

namespace {

// Eight lines L0..L7; L6 is held by another consumer. Chips are descriptors from 1000 on, line
// requests from 2000 on; nothing of it reaches the real kernel.
struct FakeChip {
    std::mutex mutex;
    std::string sDir;
    dev_t rdev = makedev(254, 100 + (unsigned)(getpid() % 100000));
    int fdNext = 2000;
    std::map<int, std::vector<unsigned>> mapRequests; // open requests and their lines
    std::set<int> setClosed;
    gpio_v2_line_request stLastRequest{};
    std::map<int, std::vector<unsigned long long>> mapWrites; // SET_VALUES bits per request
    unsigned long long ullLevels = 0; // what GET_VALUES reads, bit k the level of offset k
    bool bNoBias = false;             // a chip that refuses a bias with EINVAL
    int nEventsRead = 0;
    std::vector<unsigned> vEvents; // the stop request's queued events, their ids

    bool lineUsed(unsigned uOffset) {
        if (uOffset == 6)
            return true;
        for (auto &[fd, v] : mapRequests)
            if (std::find(v.begin(), v.end(), uOffset) != v.end())
                return true;
        return false;
    }
};

FakeChip *pChip = nullptr;

int fakeOpen(const char *pszPath, int) {
    std::string s = pszPath;
    // Any spelling of the one chip: its folder, doubled slashes included.
    std::string sName = s.substr(s.find_last_of('/') + 1);
    std::string sDir = s.substr(0, s.find_last_of('/'));
    while (sDir.ends_with("/"))
        sDir.pop_back();
    if (sDir != pChip->sDir || sName != "gpiochip0") {
        errno = ENOENT;
        return -1;
    }
    return 1000;
}

int fakeIoctl(int fd, unsigned long ulRequest, void *pArg) {
    std::lock_guard<std::mutex> lock(pChip->mutex);
    if (ulRequest == GPIO_GET_CHIPINFO_IOCTL && fd == 1000) {
        auto *p = (gpiochip_info *)pArg;
        strcpy(p->name, "gpiochip0");
        strcpy(p->label, "fake-chip");
        p->lines = 8;
        return 0;
    }
    if (ulRequest == GPIO_V2_GET_LINEINFO_IOCTL && fd == 1000) {
        auto *p = (gpio_v2_line_info *)pArg;
        snprintf(p->name, sizeof p->name, "L%u", p->offset);
        if (pChip->lineUsed(p->offset)) {
            p->flags = GPIO_V2_LINE_FLAG_USED;
            strcpy(p->consumer, p->offset == 6 ? "hogger" : "nozw");
        }
        return 0;
    }
    if (ulRequest == GPIO_V2_GET_LINE_IOCTL && fd == 1000) {
        auto *p = (gpio_v2_line_request *)pArg;
        if (pChip->bNoBias && (p->config.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0) {
            errno = EINVAL;
            return -1;
        }
        for (unsigned k = 0; k < p->num_lines; ++k)
            if (pChip->lineUsed(p->offsets[k])) {
                errno = EBUSY;
                return -1;
            }
        p->fd = pChip->fdNext++;
        pChip->mapRequests[p->fd] = std::vector<unsigned>(p->offsets, p->offsets + p->num_lines);
        pChip->stLastRequest = *p;
        return 0;
    }
    if (ulRequest == GPIO_V2_LINE_GET_VALUES_IOCTL && pChip->mapRequests.count(fd) != 0) {
        auto *p = (gpio_v2_line_values *)pArg;
        p->bits = 0;
        for (size_t k = 0; k < pChip->mapRequests[fd].size(); ++k)
            if ((p->mask >> k & 1) != 0)
                p->bits |= (pChip->ullLevels >> pChip->mapRequests[fd][k] & 1) << k;
        return 0;
    }
    if (ulRequest == GPIO_V2_LINE_SET_VALUES_IOCTL && pChip->mapRequests.count(fd) != 0) {
        auto *p = (gpio_v2_line_values *)pArg;
        EXPECT_EQ(p->mask, (1ULL << pChip->mapRequests[fd].size()) - 1) << "not every line set";
        pChip->mapWrites[fd].push_back(p->bits);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int fakeFstat(int fd, struct stat *pst) {
    *pst = {};
    pst->st_mode = S_IFCHR | 0600;
    pst->st_rdev = fd == 1000 ? pChip->rdev : 0;
    return 0;
}

// As the kernel reads a line request: every queued event that fits, whole.
ssize_t fakeRead(int fd, void *p, size_t n) {
    std::lock_guard<std::mutex> lock(pChip->mutex);
    EXPECT_EQ(pChip->mapRequests.count(fd), 1u) << "an event read from no request";
    EXPECT_GE(n, sizeof(gpio_v2_line_event));
    ++pChip->nEventsRead;
    auto *pEvents = (gpio_v2_line_event *)p;
    size_t k = 0;
    for (; k < n / sizeof *pEvents && !pChip->vEvents.empty(); ++k) {
        pEvents[k] = gpio_v2_line_event{};
        pEvents[k].id = pChip->vEvents.front();
        pChip->vEvents.erase(pChip->vEvents.begin());
    }
    return (ssize_t)(k * sizeof *pEvents);
}

int fakeClose(int fd) {
    std::lock_guard<std::mutex> lock(pChip->mutex);
    if (fd >= 2000) {
        pChip->mapRequests.erase(fd);
        pChip->setClosed.insert(fd);
    }
    return 0;
}

class Gpio : public testing::Test {
  protected:
    ScratchDir dir;
    ScratchDir run; // stands for /run: the holders' folders
    FakeChip chip;
    GpioHeld held; // the last request's

    void SetUp() override {
        chip.sDir = dir.sPath;
        close(::open(dir.file("gpiochip0").c_str(), O_WRONLY | O_CREAT, 0600)); // for the label
        pChip = &chip;
        gpioUseKernel({chip.sDir.c_str(), fakeOpen, fakeIoctl, fakeFstat, fakeClose, fakeRead});
        // As logind makes it for a user: the user's own, entered by nobody else.
        if (geteuid() != 0) {
            mkdir(run.file("user").c_str(), 0755);
            mkdir(run.file("user/" + std::to_string(geteuid())).c_str(), 0700);
        }
        handoverUseRunDir(run.sPath);
    }

    void TearDown() override {
        gpioUseKernel({"/dev", [](const char *p, int i) { return ::open(p, i); },
                       [](int fd, unsigned long ul, void *p) { return ioctl(fd, ul, p); }, fstat,
                       close, read});
        handoverUseRunDir("/run");
        pChip = nullptr;
    }

    bool openLines(const std::string &sChip, const std::vector<std::string> &vLines,
                   std::string &sWhy) {
        std::string sDevice;
        held = GpioHeld{};
        return gpioOpen(sChip, vLines, sDevice, held, sWhy);
    }

    // This user's folder of holds.
    std::string folder() const {
        return geteuid() == 0 ? run.file("nozw")
                              : run.file("user/" + std::to_string(geteuid()) + "/nozw");
    }
};

struct LinesCase {
    const char *pszName;
    std::vector<std::string> vLines;
    std::vector<unsigned> vOffsets; // requested, in order; empty for a refusal
    std::string sWhy;
};

void PrintTo(const LinesCase &c, std::ostream *os) {
    *os << c.pszName;
}

class GpioLines : public Gpio, public testing::WithParamInterface<LinesCase> {};

} // namespace

TEST_P(GpioLines, AreFoundByOffsetOrNameAndRequestedAsOutputsAtZero) {
    const LinesCase &c = GetParam();
    std::string sWhy;
    bool bOk = openLines("gpiochip0", c.vLines, sWhy);
    EXPECT_EQ(sWhy, c.sWhy);
    ASSERT_EQ(bOk, !c.vOffsets.empty());
    if (!bOk) {
        EXPECT_TRUE(chip.mapRequests.empty()) << "a refused setting requested lines";
        return;
    }
    const gpio_v2_line_request &r = chip.stLastRequest;
    EXPECT_EQ(std::vector<unsigned>(r.offsets, r.offsets + r.num_lines), c.vOffsets);
    EXPECT_STREQ(r.consumer, "nozw");
    EXPECT_EQ(r.config.flags, (unsigned long long)GPIO_V2_LINE_FLAG_OUTPUT);
    ASSERT_EQ(r.config.num_attrs, 1u);
    EXPECT_EQ(r.config.attrs[0].attr.id, (unsigned)GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES);
    EXPECT_EQ(r.config.attrs[0].attr.values, 0u) << "an injector opened by the request itself";
    EXPECT_EQ(r.config.attrs[0].mask, (1ULL << r.num_lines) - 1);
    gpioClose();
}

INSTANTIATE_TEST_SUITE_P(
    Table, GpioLines,
    testing::Values(
        LinesCase{"Offsets", {"0", "1", "2"}, {0, 1, 2}, ""},
        LinesCase{"NamesAndGaps", {"-", "L7", "-", "3"}, {7, 3}, ""},
        LinesCase{"LeadingZerosAreAnOffset", {"00001"}, {1}, ""},
        LinesCase{"SixDigitsAreAnOffsetToo", {"000002"}, {2}, ""},
        LinesCase{"TenDigitsWithLeadingZeros", {"0000000003"}, {3}, ""},
        LinesCase{"OffsetPastTheChip", {"8"}, {}, "no line 8 (the chip's lines are 0-7)"},
        LinesCase{"LargeOffset", {"100000"}, {}, "no line 100000 (the chip's lines are 0-7)"},
        LinesCase{"HugeOffset",
                  {"99999999999999999999"},
                  {},
                  "no line 99999999999999999999 (the chip's lines are 0-7)"},
        LinesCase{"UnknownName", {"L9"}, {}, "no line named \"L9\""},
        LinesCase{"TwiceByOffsetAndName", {"0", "L0"}, {}, "GPIO line 0 is given twice"},
        LinesCase{"HeldByAnother", {"L6"}, {}, "GPIO line 6 \"L6\" is busy: \"hogger\" holds it"}),
    [](const testing::TestParamInfo<LinesCase> &info) { return info.param.pszName; });

TEST_F(Gpio, TheChipIsFoundByNumberPathOrLabel) {
    for (const std::string &sChip :
         {std::string("gpiochip0"), dir.file("gpiochip0"), std::string("fake-chip")}) {
        std::string sWhy;
        EXPECT_TRUE(openLines(sChip, {"0"}, sWhy)) << sChip << ": " << sWhy;
        gpioClose();
    }
    std::string sWhy;
    EXPECT_FALSE(openLines("no-chip", {"0"}, sWhy));
    EXPECT_EQ(sWhy, "no GPIO chip \"no-chip\" (there are: gpiochip0 «fake-chip»)");
}

TEST_F(Gpio, EachWriteSetsEveryLineInOneCall) {
    std::string sWhy;
    ASSERT_TRUE(openLines("gpiochip0", {"5", "-", "2", "-", "-", "-", "-", "7"}, sWhy)) << sWhy;
    int fd = held.fd;
    for (byte b : {0x85, 0x04, 0x01, 0x00})
        EXPECT_TRUE(gpioWrite(b));
    // Bits 0, 2 and 7 of the mask on request lines 0, 1 and 2 (chip lines 5, 2 and 7).
    EXPECT_EQ(chip.mapWrites[fd], (std::vector<unsigned long long>{0b111, 0b010, 0b001, 0b000}));
    gpioClose();
}

namespace {

// Where a guardian listens for the hand-over of line uOffset of chip rdev.
std::string holdSocket(const std::string &sFolder, dev_t rdev, unsigned uOffset) {
    return sFolder + "/gpio-" + std::to_string((unsigned long long)rdev) + "-" +
           std::to_string(uOffset);
}

// Whether a guardian listens for the line's hand-over, by the kernel's list of sockets.
bool holdListening(const std::string &sFolder, dev_t rdev, unsigned uOffset) {
    return readFile("/proc/net/unix").find(" " + holdSocket(sFolder, rdev, uOffset) + "\n") !=
           std::string::npos;
}

bool awaitListening(const std::string &sFolder, dev_t rdev, std::vector<unsigned> vOffsets) {
    long long llEnd = steadyMs() + 5000;
    for (unsigned u : vOffsets)
        while (!holdListening(sFolder, rdev, u))
            if (steadyMs() > llEnd)
                return false;
            else
                sleepMs(1);
    return true;
}

// A dead train's guardian, holding its lines at 0 in a thread of the test.
struct Holder {
    GpioHeld held;
    std::future<void> f;
    explicit Holder(const GpioHeld &st) : held(st) {
        EXPECT_TRUE(gpioZero(held));
        f = std::async(std::launch::async, [this] { gpioHold(held, GpioHeld{}); });
    }
    bool letGo(int iMs) {
        return f.wait_for(std::chrono::milliseconds(iMs)) == std::future_status::ready;
    }
};

} // namespace

// Two trains on one chip, both dead: each guardian holds its own lines at 0, and gives them up
// only when a nozw asks for one of them, under any spelling of the chip.
TEST_F(Gpio, TheGuardiansOfTwoTrainsEachHoldTheirLinesUntilAskedFor) {
    std::string sWhy;
    ASSERT_TRUE(openLines("gpiochip0", {"0", "1"}, sWhy)) << sWhy;
    GpioHeld stA = held;
    ASSERT_TRUE(openLines("gpiochip0", {"4", "5"}, sWhy)) << sWhy;
    GpioHeld stB = held;
    EXPECT_EQ(stA.ullChip, (unsigned long long)chip.rdev);
    Holder a(stA), b(stB);
    ASSERT_TRUE(awaitListening(folder(), chip.rdev, {0, 1, 4, 5})) << "a guardian let go";
    {
        std::lock_guard<std::mutex> lock(chip.mutex);
        EXPECT_TRUE(chip.setClosed.empty()) << "lines released before anyone asked";
    }

    // Line 1, with the chip's folder spelled with a doubled slash: only train A's lines go.
    ASSERT_TRUE(openLines(chip.sDir + "//gpiochip0", {"1"}, sWhy)) << sWhy;
    ASSERT_TRUE(a.letGo(5000));
    {
        std::lock_guard<std::mutex> lock(chip.mutex);
        EXPECT_EQ(chip.setClosed, std::set<int>{stA.fd});
    }
    EXPECT_FALSE(b.letGo(0));
    gpioClose();

    // Lines 4 and 5, by the chip's label: both train B's, let go at one asking.
    ASSERT_TRUE(openLines("fake-chip", {"5", "4"}, sWhy)) << sWhy;
    ASSERT_TRUE(b.letGo(5000));
    {
        std::lock_guard<std::mutex> lock(chip.mutex);
        EXPECT_EQ(chip.setClosed.count(stB.fd), 1u);
    }
    gpioClose();
}

// A run that is refused, for any line, leaves a dead train's lines held: the guardians are only
// asked once every line is known to be free or handed over.
TEST_F(Gpio, ARefusedRunLeavesADeadTrainsLinesHeld) {
    std::string sWhy;
    ASSERT_TRUE(openLines("gpiochip0", {"0"}, sWhy)) << sWhy;
    Holder a(held);
    ASSERT_TRUE(openLines("gpiochip0", {"2"}, sWhy)) << sWhy; // a running train's: no guardian
    ASSERT_TRUE(awaitListening(folder(), chip.rdev, {0}));
    struct Case {
        std::vector<std::string> vLines;
        std::string sWhy;
    };
    for (const Case &c : {Case{{"0", "L6"}, "GPIO line 6 \"L6\" is busy: \"hogger\" holds it"},
                          Case{{"0", "2"}, "GPIO line 2 \"L2\" is busy: \"nozw\" holds it"},
                          Case{{"2", "0"}, "GPIO line 2 \"L2\" is busy: \"nozw\" holds it"}}) {
        EXPECT_FALSE(openLines("gpiochip0", c.vLines, sWhy));
        EXPECT_EQ(sWhy, c.sWhy);
        EXPECT_FALSE(a.letGo(50)) << c.sWhy << ": the dead train's lines were released";
    }
    ASSERT_TRUE(openLines("gpiochip0", {"0"}, sWhy)) << sWhy; // asked for alone: handed over
    EXPECT_TRUE(a.letGo(5000));
    gpioClose();
}

// Another user can neither bind a name among the holds nor reach them; and where a folder's
// rights were lax, the guardian still heeds only its own user or root.
TEST_F(Gpio, AnotherUserCanNeitherSquatNorReachTheHolds) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
#ifdef NOZW_QEMU_USER
    GTEST_SKIP() << "qemu-user does not fork a process with threads reliably";
#endif
    std::string sWhy;
    ASSERT_TRUE(openLines("gpiochip0", {"3"}, sWhy)) << sWhy;
    Holder a(held);
    ASSERT_TRUE(awaitListening(folder(), chip.rdev, {3}));
    std::string sSocket = holdSocket(folder(), chip.rdev, 3);
    // In a child that has become uid 65533: 1 squatting a name, 2 reaching the hold, 3 asking
    // through a socket opened up to everyone. Its exit status: the steps that succeeded.
    auto asOther = [&](bool bOpenUp) {
        if (bOpenUp) {
            chmod(run.sPath.c_str(), 0755);
            chmod(folder().c_str(), 0755);
            chmod(sSocket.c_str(), 0777);
        }
        // Made before the fork: the child of a process with threads only makes system calls.
        sockaddr_un saSquat{}, saHold{};
        saSquat.sun_family = saHold.sun_family = AF_UNIX;
        std::string sSquat = holdSocket(folder(), chip.rdev, 4);
        memcpy(saSquat.sun_path, sSquat.data(), sSquat.size());
        memcpy(saHold.sun_path, sSocket.data(), sSocket.size());
        pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(65533, 65533, 65533) != 0 || setresuid(65533, 65533, 65533) != 0)
                _exit(100);
            alarm(10);
            int iDone = 0;
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(fd, (sockaddr *)&saSquat, sizeof saSquat) == 0)
                iDone |= 1;
            close(fd);
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, (sockaddr *)&saHold, sizeof saHold) == 0) {
                iDone |= 2;
                if (send(fd, "T", 1, MSG_NOSIGNAL) == 1) // the guardian may have hung up first
                    iDone |= 4;
                char c;
                pollfd pfd{fd, POLLIN, 0};
                (void)(poll(&pfd, 1, 2000) > 0 && read(fd, &c, 1));
            }
            _exit(iDone);
        }
        int iStatus = -1;
        while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1000 - iStatus;
    };
    EXPECT_EQ(asOther(false), 0) << "another user got into the holds' folder";
    EXPECT_FALSE(a.letGo(0));
    EXPECT_EQ(asOther(true) & ~4, 2); // reached, and maybe asked, where the rights let it
    EXPECT_FALSE(a.letGo(100)) << "another user's asking released the hold";
    ASSERT_TRUE(openLines("gpiochip0", {"3"}, sWhy)) << sWhy;
    EXPECT_TRUE(a.letGo(5000));
    gpioClose();
}

namespace {

// Connects to the hold's socket at sPath as this user, sends sSent (and, where bHangUp, ends its
// side), and waits up to iLimitMs for the guardian to hang up: "" where it did, else what
// happened instead.
std::string sayToHold(const std::string &sPath, const std::string &sSent, bool bHangUp,
                      int iLimitMs) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, sPath.data(), std::min(sPath.size(), sizeof sa.sun_path - 1));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string sWhat;
    if (fd < 0 || connect(fd, (sockaddr *)&sa, sizeof sa) != 0)
        sWhat = std::string("connect: ") + strerror(errno);
    else if (!sSent.empty() &&
             send(fd, sSent.data(), sSent.size(), MSG_NOSIGNAL) != (ssize_t)sSent.size())
        sWhat = std::string("send: ") + strerror(errno);
    else if (bHangUp && shutdown(fd, SHUT_WR) != 0)
        sWhat = std::string("shutdown: ") + strerror(errno);
    else {
        long long llEnd = steadyMs() + iLimitMs;
        pollfd pfd{fd, POLLIN, 0};
        int n;
        while ((n = poll(&pfd, 1, (int)std::max(0LL, llEnd - steadyMs()))) < 0 && errno == EINTR)
            ;
        char c;
        ssize_t nRead = n > 0 ? read(fd, &c, 1) : 0;
        // Its end, or a reset where it left bytes of ours unread.
        if (n <= 0)
            sWhat = n == 0 ? "no hang-up in time" : std::string("poll: ") + strerror(errno);
        else if (nRead > 0)
            sWhat = "a byte read";
        else if (nRead < 0 && errno != ECONNRESET)
            sWhat = std::string("read: ") + strerror(errno);
    }
    if (fd >= 0)
        close(fd);
    return sWhat;
}

} // namespace

// A trusted peer that says anything but the ask is hung up on, and the lines stay held, ready
// for the next nozw to ask for them.
TEST_F(Gpio, APeerThatSaysAnythingButTheAskReleasesNothing) {
    std::string sWhy;
    ASSERT_TRUE(openLines("gpiochip0", {"3"}, sWhy)) << sWhy;
    Holder a(held);
    ASSERT_TRUE(awaitListening(folder(), chip.rdev, {3}));
    std::string sSocket = holdSocket(folder(), chip.rdev, 3);
    struct Case {
        const char *pszName;
        std::string sSent;
        bool bHangUp;
    };
    for (const Case &c :
         {Case{"another byte", "X", true}, Case{"the ask's letter in lower case", "t", true},
          Case{"a zero byte", std::string(1, '\0'), true},
          Case{"the ask after another byte", "XT", true}, Case{"nothing, hanging up", "", true},
          Case{"nothing, for the whole deadline", "", false}}) {
        EXPECT_EQ(sayToHold(sSocket, c.sSent, c.bHangUp, 5000), "")
            << c.pszName << ": the guardian did not hang up";
        std::lock_guard<std::mutex> lock(chip.mutex);
        EXPECT_TRUE(chip.setClosed.empty()) << c.pszName << ": the lines were released";
    }
    EXPECT_FALSE(a.letGo(0)) << "the guardian stopped holding";
    ASSERT_TRUE(openLines("gpiochip0", {"3"}, sWhy)) << sWhy; // and still hands them over
    EXPECT_TRUE(a.letGo(5000));
    gpioClose();
}

// A folder of holds (or its parent) that another user could write to, or even enter, is not
// listened in: the guardian says so at once, and the caller holds the lines unasked.
TEST_F(Gpio, AFolderOthersCouldWriteToGetsNoSocket) {
    const std::string sFolder = folder();
    const std::string sParent = sFolder.substr(0, sFolder.rfind('/'));
    const std::string sSocket = holdSocket(sFolder, chip.rdev, 3);
    struct Case {
        const char *pszName;
        std::string sCmd; // what is done to a fit folder: @ the folder, ^ its parent, # scratch
        bool bRootOnly;
    };
    for (const Case &c :
         {Case{"the parent writable by its group", "chmod 0770 ^", false},
          Case{"the parent writable by others", "chmod 0703 ^", false},
          Case{"the folder writable by its group", "chmod 0720 @", false},
          Case{"the folder writable by others", "chmod 0702 @", false},
          Case{"the folder entered by its group", "chmod 0710 @", false},
          Case{"the folder a symbolic link",
               "rmdir @ && mkdir -m 0700 #/elsewhere && ln -s #/elsewhere @", false},
          Case{"the folder another user's", "chown 65533 @", true},
          Case{"the parent another user's", "chown 65533 ^", true}}) {
        if (c.bRootOnly && geteuid() != 0)
            continue; // only root can give a folder away
        ScratchDir dir;
        std::filesystem::remove_all(sFolder);
        ASSERT_EQ(chmod(sParent.c_str(), 0700), 0);
        ASSERT_EQ(chown(sParent.c_str(), geteuid(), (gid_t)-1), 0);
        ASSERT_EQ(mkdir(sFolder.c_str(), 0700), 0);
        std::string sCmd =
            filledIn(filledIn(filledIn(c.sCmd, '@', sFolder), '^', sParent), '#', dir.sPath);
        ASSERT_EQ(system(sCmd.c_str()), 0) << sCmd;
        // In a child: were it to listen after all, it would wait there for an asker.
        pid_t pid = fork();
        if (pid == 0) {
            HeldLine aLines[] = {{(unsigned long long)chip.rdev, 3}};
            alarm(10);
            _exit(handoverHold(
                      aLines, 1, [](void *) { _exit(2); }, nullptr)
                      ? 1
                      : 0);
        }
        ASSERT_GT(pid, 0);
        int iStatus = -1;
        long long llEnd = steadyMs() + 5000;
        while (waitpid(pid, &iStatus, WNOHANG) == 0 && steadyMs() < llEnd)
            sleepMs(1);
        bool bListened = holdListening(sFolder, chip.rdev, 3) || fileExists(sSocket);
        if (kill(pid, SIGKILL) == 0)
            waitpid(pid, &iStatus, 0);
        EXPECT_FALSE(bListened) << c.pszName << ": a socket was made";
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0)
            << c.pszName << ": it did not say at once that it holds the lines unasked";
    }
    std::filesystem::remove_all(sFolder);
    chmod(sParent.c_str(), 0700);
    EXPECT_EQ(chown(sParent.c_str(), geteuid(), (gid_t)-1), 0);
}

TEST(Handover, TrustsItsOwnUserAndRootButNeverAnUnmappedOne) {
    struct Case {
        uid_t uPeer, uSelf;
        bool bTrusted;
    };
    for (const Case &c : {Case{1000, 1000, true}, Case{0, 1000, true}, Case{1001, 1000, false},
                          Case{65534, 1000, false}, Case{65534, 65534, false}, Case{0, 0, true},
                          Case{1000, 0, false}})
        EXPECT_EQ(handoverTrusts(c.uPeer, c.uSelf, 65534), c.bTrusted)
            << c.uPeer << " to " << c.uSelf;
}

// --- The bench's lines: the stop input and the outputs, each a request of its own. ---

TEST_F(Gpio, TheStopInputIsAnInputWithEdgeEventsAndAPullUpReadInItsSense) {
    struct Case {
        unsigned long long ullLevels;
        bool bActiveLow, bPressed;
    };
    for (Case c : {Case{0, false, false}, Case{1u << 3, false, true}, Case{0, true, true},
                   Case{1u << 3, true, false}}) {
        chip.ullLevels = c.ullLevels;
        std::string sWhy;
        bool bPressed = !c.bPressed;
        ASSERT_TRUE(gpioOpenStop("gpiochip0", "L3", c.bActiveLow, bPressed, sWhy)) << sWhy;
        EXPECT_EQ(bPressed, c.bPressed) << c.ullLevels << (c.bActiveLow ? " :low" : "");
        const gpio_v2_line_request &r = chip.stLastRequest;
        ASSERT_EQ(r.num_lines, 1u);
        EXPECT_EQ(r.offsets[0], 3u);
        EXPECT_EQ(r.config.flags,
                  (unsigned long long)(GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                                       GPIO_V2_LINE_FLAG_EDGE_FALLING |
                                       GPIO_V2_LINE_FLAG_BIAS_PULL_UP));
        EXPECT_EQ(gpioStopFd(), r.fd);
        // An edge: its event is read, then the level.
        chip.ullLevels ^= 1u << 3;
        chip.vEvents = {(chip.ullLevels >> 3 & 1) != 0 ? GPIO_V2_LINE_EVENT_RISING_EDGE
                                                       : GPIO_V2_LINE_EVENT_FALLING_EDGE};
        ASSERT_TRUE(gpioStopPressed(true, bPressed));
        EXPECT_EQ(bPressed, !c.bPressed);
        EXPECT_EQ(chip.nEventsRead, 1);
        chip.nEventsRead = 0;
        EXPECT_TRUE(gpioClose());
        EXPECT_EQ(gpioStopFd(), -1);
    }
}

// A press shorter than the time the train took to look, and a contact that bounces: the edges
// into the pressed sense count, however the line reads by then, and every queued event goes in
// one read, so that the descriptor is not left readable for a wait to spin on.
TEST_F(Gpio, AStopInputsEdgesCountAsAPressAndAreTakenInOneRead) {
    const unsigned R = GPIO_V2_LINE_EVENT_RISING_EDGE, F = GPIO_V2_LINE_EVENT_FALLING_EDGE;
    struct Case {
        const char *pszName;
        bool bActiveLow;
        unsigned long long ullLevels; // the line as read after the events
        std::vector<unsigned> vEvents;
        bool bPressed;
    };
    for (const Case &c : {Case{"press and release", false, 0, {R, F}, true},
                          Case{"release only", false, 0, {F}, false},
                          Case{"bounce, pressed", false, 1u << 3, {R, F, R, F, R}, true},
                          Case{"low: press and release", true, 1u << 3, {F, R}, true},
                          Case{"low: release only", true, 1u << 3, {R}, false},
                          Case{"twenty bounces", false, 0, std::vector<unsigned>(20, R), true}}) {
        chip.ullLevels = c.bActiveLow ? 1u << 3 : 0;
        std::string sWhy;
        bool bPressed = true;
        ASSERT_TRUE(gpioOpenStop("gpiochip0", "L3", c.bActiveLow, bPressed, sWhy)) << sWhy;
        ASSERT_FALSE(bPressed) << c.pszName;
        chip.ullLevels = c.ullLevels;
        chip.vEvents = c.vEvents;
        chip.nEventsRead = 0;
        ASSERT_TRUE(gpioStopPressed(true, bPressed)) << c.pszName;
        EXPECT_EQ(bPressed, c.bPressed) << c.pszName;
        EXPECT_EQ(chip.nEventsRead, 1) << c.pszName;
        EXPECT_EQ(chip.vEvents.size(), c.vEvents.size() > 16 ? c.vEvents.size() - 16 : 0)
            << c.pszName;
        EXPECT_TRUE(gpioClose());
    }
}

TEST_F(Gpio, AChipWithoutBiasGetsTheStopInputWithoutAPullUp) {
    chip.bNoBias = true;
    std::string sWhy;
    bool bPressed = true;
    ASSERT_TRUE(gpioOpenStop("gpiochip0", "2", false, bPressed, sWhy)) << sWhy;
    EXPECT_FALSE(bPressed);
    EXPECT_EQ(chip.stLastRequest.config.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP, 0u);
    EXPECT_NE(chip.stLastRequest.config.flags & GPIO_V2_LINE_FLAG_EDGE_RISING, 0u);
    gpioClose();
}

TEST_F(Gpio, TheBenchOutputsAreARequestOfTheirOwnAtZeroHeldWithTheInjectors) {
    std::string sWhy;
    ASSERT_TRUE(openLines("gpiochip0", {"0", "1"}, sWhy)) << sWhy;
    GpioHeld stData = held, stBench;
    ASSERT_TRUE(gpioOpenOutputs("fake-chip", {"L4", "5"}, stBench, sWhy)) << sWhy;
    const gpio_v2_line_request &r = chip.stLastRequest;
    EXPECT_EQ(std::vector<unsigned>(r.offsets, r.offsets + r.num_lines),
              (std::vector<unsigned>{4, 5}));
    EXPECT_EQ(r.config.flags, (unsigned long long)GPIO_V2_LINE_FLAG_OUTPUT);
    EXPECT_EQ(r.config.attrs[0].attr.values, 0u);
    EXPECT_NE(stBench.fd, stData.fd);
    EXPECT_TRUE(gpioOutputs(0b10));
    EXPECT_TRUE(gpioWrite(0b01));
    EXPECT_EQ(chip.mapWrites[stBench.fd], (std::vector<unsigned long long>{0b10}));
    EXPECT_EQ(chip.mapWrites[stData.fd], (std::vector<unsigned long long>{0b01}));

    // After a death: both requests at 0 and held, both let go when one line is asked for.
    EXPECT_TRUE(gpioZero(stData) && gpioZero(stBench));
    auto f = std::async(std::launch::async, [&] { gpioHold(stData, stBench); });
    ASSERT_TRUE(awaitListening(folder(), chip.rdev, {0, 1, 4, 5}));
    GpioHeld stNext;
    ASSERT_TRUE(gpioOpenOutputs("gpiochip0", {"5"}, stNext, sWhy)) << sWhy;
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard<std::mutex> lock(chip.mutex);
    EXPECT_EQ(chip.setClosed, (std::set<int>{stData.fd, stBench.fd}));
}
