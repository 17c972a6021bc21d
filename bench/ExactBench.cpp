// The steady runs of the benchmark through the engine built with the C library's functions:
// this file and the engine it links are compiled with ORTL_EXACT_MATH and the namespace renamed
// (bench/CMakeLists.txt), so one program times both builds.
#include "Rig.h"

void registerExact()
{
    registerSteady("Exact/");
}
