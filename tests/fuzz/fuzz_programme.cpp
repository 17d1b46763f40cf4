// Arbitrary programme files through the reader and its checks, the plan after them: no crash, no
// undefined behaviour, and what is accepted keeps the rules every run relies on (the guard, the
// five-hour total, a measure after a counted step, a sweep's rising widths). The console is
// collected here, and a refusal's exit comes back to the harness.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzzconsole.h"
#include "programme.h"
#include "schedule.h"

namespace {

bool bInReader = false;
std::jmp_buf jbExit;

} // namespace

extern "C" [[noreturn]] void __real_exit(int iStatus);

// Linked with --wrap=exit: a refusal's exit comes back to the harness.
extern "C" [[noreturn]] void __wrap_exit(int iStatus) {
    if (bInReader)
        std::longjmp(jbExit, iStatus == -1 ? 1 : 2);
    __real_exit(iStatus);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *pData, size_t nSize) {
    int fd = memfd_create("programme", MFD_CLOEXEC);
    if (fd < 0 || write(fd, pData, nSize) != (ssize_t)nSize)
        abort();
    std::string sPath = "/proc/self/fd/" + std::to_string(fd);
    sFuzzOut.clear();
    std::vector<Step> vSteps;
    std::string sSha256;
    Names stNames;
    bInReader = true;
    int iJump = setjmp(jbExit);
    if (iJump == 0)
        vSteps = programmeRead(sPath, false, sSha256, stNames);
    bInReader = false;
    close(fd);
    if (iJump == 2)
        abort(); // the reader exits only to refuse, with 255
    if (iJump != 0)
        return 0;
    // Accepted: what every run relies on holds.
    long long llTotalNs = 0;
    for (size_t k = 0; k < vSteps.size(); ++k) {
        const Step &st = vSteps[k];
        StepFigures f = scheduleFigures(st);
        llTotalNs = scheduleAdd(llTotalNs, f.llSpanNs);
        if (st.eKind == STEP_PULSES &&
            (st.bMask == 0 || st.wFreq == 0 || st.nOrder != __builtin_popcount(st.bMask) ||
             (st.uPulseUs == 0 ? scheduleDutyAbove80(st.wLength, st.wFreq)
                               : scheduleFineDutyAbove80(st.uPulseUs, st.wFreq))))
            abort();
        if (st.eKind == STEP_MEASURE && st.iSweep == 0 &&
            (k == 0 || vSteps[k - 1].eKind != STEP_PULSES || !vSteps[k - 1].bCount))
            abort();
        if (st.eKind == STEP_FIT) {
            if (st.vWidthsUs.size() < 3)
                abort();
            for (size_t m = 1; m < st.vWidthsUs.size(); ++m)
                if (st.vWidthsUs[m] <= st.vWidthsUs[m - 1])
                    abort();
        }
    }
    if (vSteps.empty() || llTotalNs > 18000LL * 1000000000LL ||
        !sSha256.empty()) // a check has no record
        abort();
    programmePlan(sPath, vSteps, 0);
    return 0;
}
