/*
 * Compares in integers: at 30 Hz, 27 ms is above (135 > 132).
 */
#include "duty.h"

bool dutyAbove80(word wLength, word wFreq) {
    return wLength * 5 > (1000 / wFreq) * 4;
}
