// The program's two integer widths and a call's outcome, shared by the program and the platform
// files beneath it.
#pragma once

#include <cerrno>
#include <cstdint>

typedef std::uint16_t word;
typedef std::uint8_t byte;

// A call's outcome as a value: 0 where it succeeded, else the errno of the call that failed,
// carried from there to where its text is shown, whatever other calls run on the way. True
// where it succeeded, as the bool it stands in for.
struct Result {
    int iErr = 0;
    explicit operator bool() const {
        return iErr == 0;
    }
};

// The outcome of a system call that returns 0, or -1 with errno, as its argument: made once the
// call has returned, before anything else can change errno.
inline Result resultOf(int iReturned) {
    return Result{iReturned == 0 ? 0 : errno};
}
