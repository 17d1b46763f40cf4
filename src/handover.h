// The hand-over of lines that a dead train's guardian holds at 0 to the next nozw of the same
// user. Each held line has a socket in a folder that only its owner (and root) can enter:
// /run/nozw for root, /run/user/UID/nozw for the others, where logind has made /run/user/UID.
// Nobody else can bind a name there, connect, delay or lock a nozw out; where there is no such
// folder, the lines are held all the same and only not handed over. Both sides check who is at
// the other end: the same user or root, never a uid that the user namespace could not map.
#pragma once

#include <string>
#include <sys/types.h>

// The folder beneath which the holders' folders are: /run unless a test stands another in.
void handoverUseRunDir(const std::string &sRunDir);

// Whether a peer of uid uPeer may be trusted by a process of uid uSelf, where uOverflow is the
// uid the kernel shows for one it cannot map.
bool handoverTrusts(uid_t uPeer, uid_t uSelf, uid_t uOverflow);

// A line as the guardian holds it: its chip's device number and its offset.
struct HeldLine {
    unsigned long long ullChip;
    unsigned uOffset;
};
const int kHeldLinesMax = 16; // eight injectors and eight bench outputs

// In the guardian: listens for the nLines lines (at most kHeldLinesMax) and returns true once a
// trusted nozw has asked for one of them, having called pfnRelease(pArg) before the asker hears
// of it. False at once where no line could be listened for (no fit folder: the caller then holds
// them until SIGTERM, only not handed over), or where listening failed later.
bool handoverHold(const HeldLine *aLines, int nLines, void (*pfnRelease)(void *), void *pArg);

// In nozw: asks the guardians that hold these lines to let them go, within one deadline of about
// a second. The guardians are all reached first and only then asked, so that a line nobody can
// hand over leaves every line held. False with sWhy where a line has no guardian to ask (nobody
// listens for it in this user's folder: another program holds it), where a guardian does not let
// go in time, or where a signal cut the wait short before anyone was asked (sWhy then empty: the
// caller sees the signal).
bool handoverTake(unsigned long long ullChip, const unsigned *auOffsets, int nLines,
                  std::string &sWhy, unsigned &uRefused);
