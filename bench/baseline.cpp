// The baseline for the timing benchmark: the same pulse train with a plain relative sleep per
// wait, writing the same trace as nozw's simulated port.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int fdTrace = -1;
// Set just before the first edge, since edge() subtracts it from every timestamp.
timespec tsOrigin;

void edge(int iByte) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The nanosecond difference may be negative: from 1.9 s to 2.1 s it is 1000000000 - 800000000
    // = 200000000.
    long long llNs = (ts.tv_sec - tsOrigin.tv_sec) * 1000000000LL + (ts.tv_nsec - tsOrigin.tv_nsec);
    char achLine[40];
    int n = snprintf(achLine, sizeof achLine, "%lld %02x\n", llNs, iByte);
    if (write(fdTrace, achLine, (size_t)n) != n)
        exit(1);
}

void wait(unsigned uMs) {
    timespec ts{(time_t)(uMs / 1000), (long)(uMs % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 5) {
        fprintf(stderr, "usage: baseline FREQ LENGTH_MS SECONDS TRACE\n");
        return 2;
    }
    unsigned uFreq = (unsigned)atoi(argv[1]), uLength = (unsigned)atoi(argv[2]);
    unsigned long ulCount = (unsigned long)atoi(argv[3]) * uFreq;
    fdTrace = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fdTrace < 0 || uFreq == 0)
        return 1;
    // Whole milliseconds, as in the bench's schedule(): 400 Hz with 1 ms pulses gives 2 - 1 = 1.
    unsigned uPause = 1000 / uFreq - uLength;
    clock_gettime(CLOCK_MONOTONIC, &tsOrigin);
    for (unsigned long k = 0; k < ulCount; ++k) {
        edge(1);
        // Counts from the return of edge(), so write time and late wake-ups add up over the train.
        wait(uLength);
        edge(0);
        wait(uPause);
    }
    // Closes the last period; analyse() counts this line too: 1500 pulses make 3001 edges.
    edge(0);
    return close(fdTrace) == 0 ? 0 : 1;
}
