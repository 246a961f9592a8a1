// chunkmend: PNG on standard input, the same PNG with repaired iTXt lengths on
// standard output. Takes no arguments, prints no messages, always exits 0.
#include "itxt_mend.h"

#include <cstdio>

int main()
{
    mend_stream(stdin, stdout);
    return 0;
}
