// One block of a spike run under callgrind: the run goes twice, as the benchmark's repetitions do
// (the second finds in the cache what the first left), and only the chosen block of the second is
// counted, so that its instructions and the cache lines it misses under callgrind's cache model can
// be held against a steady block's:
//
//   valgrind --tool=callgrind --cache-sim=yes --collect-atstart=no build/bench/ortl_spike_block NaN 0 32
//
// EVENT as in the benchmark's names (SwitchOn/DIFFUSION, Change/DIFFUSION/Space, NaN), BLOCK from
// the event (0: the event's block; the benchmark's worst_block tells which), FRAMES a block (32).
#include "Rig.h"
#include "Spike.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: ortl_spike_block EVENT BLOCK [FRAMES]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int counted = std::atoi(argv[2]);
    const int blockSize = argc > 3 ? std::atoi(argv[3]) : 32;
    if (blockSize < 1 || blockSize > 4096)
    {
        std::fprintf(stderr, "ortl_spike_block: FRAMES from 1 to 4096\n");
        return 2;
    }
    const SpikeEvent* event = nullptr;
    const auto events = spikeEvents();
    for (const auto& [eventName, e] : events)
        if (eventName == name)
            event = &e;
    if (event == nullptr)
    {
        std::fprintf(stderr, "ortl_spike_block: no event %s\n", name.c_str());
        return 2;
    }
    const int before = spikeBlocksBefore(blockSize);
    const int after = spikeBlocksAfter(blockSize);
    if (counted < -before || counted >= after)
    {
        std::fprintf(stderr, "ortl_spike_block: BLOCK from %d to %d\n", -before, after - 1);
        return 2;
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        Rig rig = spikeRig(*event, blockSize);
        for (int b = -before; b < after; ++b)
        {
            feedSpikeBlock(rig, *event, b);
            const bool counting = pass == 1 && b == counted;
            if (counting)
                CALLGRIND_TOGGLE_COLLECT;
            rig.engine->process(rig.left.data(), rig.right.data(), blockSize, rig.params);
            if (counting)
                CALLGRIND_TOGGLE_COLLECT;
        }
    }
    return 0;
}
