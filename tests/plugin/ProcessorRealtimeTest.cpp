// Real-time safety of processBlock: no heap allocation on the calling thread in
// the steady state, and recovery from non-finite and huge input samples.
#include "ProcessorTestSupport.h"

#include "tests/support/Signal.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace
{
// Counting is per thread: JUCE's own threads may allocate whenever they like.
thread_local bool counting = false;
// Per thread like the flag above, so a count read on the test's thread holds that thread's
// requests alone. It is never reset by itself: whoever starts counting sets it to zero first.
thread_local long allocations = 0;

// Takes memory from malloc, so a request for memory never re-enters the replaced operator new. A
// size of 0 becomes 1, because malloc(0) may return null while operator new has to give a real
// pointer. The count goes up before the attempt, so a request that fails is counted too.
void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The aligned twin of allocate. aligned_alloc wants a size that is a multiple of the alignment,
// hence the rounding up: 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    const auto a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

// These replacements hold for the whole test program, not just this file. Outside a counted
// stretch they only forward to malloc, so other tests see ordinary behaviour.
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
// The nothrow forms count as well, then turn the bad_alloc into null: an exception leaving a
// noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
// All the delete forms end in free, which takes pointers from malloc and from aligned_alloc alike.
// Releases are not counted, only requests.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace
{

using namespace ortl::test;
using Set = juce::AudioChannelSet;

constexpr double rate = 48000.0;
constexpr int block = 256;

// Runs one block with allocation counting on and returns the count.
long countedBlock(TesselProcessor& proc, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    // The MIDI buffer is built before counting starts, and the count is returned only after it
    // stops, so processBlock alone is measured.
    allocations = 0;
    counting = true;
    proc.processBlock(buffer, midi);
    counting = false;
    return allocations;
}

// The phase runs on from block to block: block 1 starts at sample 256, where block 0 ended. The
// processor therefore hears one unbroken sine, the same on each channel.
void fill(juce::AudioBuffer<float>& buffer, int blockIndex)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i,
                             0.4f * std::sin(0.05f * static_cast<float>(blockIndex * buffer.getNumSamples() + i)));
}

// Guards the tests below: if the replaced operators were not in use, their expected zero would
// hold for the wrong reason. Two requests are the least possible here, one for the vector object
// and one for its 100 floats.
TEST(ProcessorRealtimeTest, TheCounterSeesAllocations)
{
    allocations = 0;
    counting = true;
    auto* p = new std::vector<float>(100);
    // Counting ends before the expectation, since the test framework may allocate too.
    counting = false;
    delete p;
    EXPECT_GE(allocations, 2);
}

struct BusCase
{
    const char* name;
    Set in, out;
    // Width of the buffer handed to processBlock, which is the larger of the two buses because
    // input and output share it: mono in, stereo out needs 2.
    int channels;
};

TEST(ProcessorRealtimeTest, SteadyBlocksAllocateNothing)
{
    const BusCase cases[] = {
        { "stereo", Set::stereo(), Set::stereo(), 2 },
        { "mono in, stereo out", Set::mono(), Set::stereo(), 2 },
        { "mono", Set::mono(), Set::mono(), 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TesselProcessor proc;
        // The layout has to be in place before prepareToPlay, which makes the room the blocks will
        // use.
        ASSERT_TRUE(proc.setBusesLayout(layoutOf(c.in, c.out)));
        TempoPlayHead head(128.0);
        proc.setPlayHead(&head);
        setParam(proc, "tx_on", 1.0f);
        setParam(proc, "sync", 1.0f);
        proc.prepareToPlay(rate, block);

        juce::AudioBuffer<float> buffer(c.channels, block);
        fill(buffer, 0);
        // The first block too: its room is made in prepareToPlay. The mono bus's second channel
        // (the framework's buffer, taken with malloc, which the counter does not see) stays where
        // it was made.
        const float* scratch = proc.monoScratch.getReadPointer(0);
        EXPECT_EQ(countedBlock(proc, buffer), 0);

        // Summed over all blocks and checked once after the loop, so one allocation anywhere in
        // the run fails the test.
        long total = 0;
        proc.recArmed.store(true);
        proc.lanes[2].command.store(ortl::LaneCommand::record);
        proc.lanes[7].command.store(ortl::LaneCommand::record);
        for (int b = 1; b < 1200; ++b)
        {
            // Every kind of change the audio thread meets: knobs, effect choices, order, switches,
            // lane commands and the capture looper.
            setParam(proc, "mo_k1", static_cast<float>(b % 100) / 100.0f);
            // Each module gets a different choice: at b = 300 the four receive 2, 3, 4 and 0.
            if (b % 150 == 0)
                for (int m = 0; m < 4; ++m)
                    setParam(proc, TesselIDs::modPrefix(m) + "_fx", static_cast<float>((b / 150 + m) % 5));
            // Evaluated left to right: b = 200 gives order 5, b = 800 gives 20, and b = 1000 gives
            // 25 % 24 = 1.
            if (b % 200 == 0)
                setParam(proc, "order", static_cast<float>(b / 200 * 5 % 24));
            if (b == 300)
            {
                proc.lanes[2].command.store(ortl::LaneCommand::finish);
                proc.lanes[7].command.store(ortl::LaneCommand::finish);
            }
            // Record and release are 300 blocks apart, 76800 samples or 1.6 seconds.
            if (b == 400)
                proc.engine.capture().request(ortl::CaptureCommand::record);
            if (b == 700)
                proc.engine.capture().request(ortl::CaptureCommand::release);
            if (b == 900)
                setParam(proc, "capPre", 1.0f);
            if (b == 1000)
                proc.lanes[2].command.store(ortl::LaneCommand::erase);
            if (b == 1100)
                setParam(proc, "mo_on", 0.0f);
            fill(buffer, b);
            // Parameter changes and the filling are done by now, outside the count; what the
            // processor does about them falls inside it.
            total += countedBlock(proc, buffer);
        }
        // These two show that the lanes and the looper really worked, so the zero was not earned
        // by idle code. Lane 2 was erased at b = 1000, which leaves lane 7 to look at.
        EXPECT_EQ(proc.lanes[7].state.load(), ortl::LaneState::playing);
        EXPECT_NE(proc.engine.capture().state(), ortl::CaptureState::idle);
        EXPECT_EQ(total, 0);
        EXPECT_EQ(proc.monoScratch.getReadPointer(0), scratch);
        // The play head is declared after the processor and so destroyed first; the pointer to it
        // is taken back before that.
        proc.setPlayHead(nullptr);
    }
}

TEST(ProcessorRealtimeTest, NonFiniteAndHugeSamplesRecover)
{
    struct Poison
    {
        const char* name;
        float value;
    };
    const Poison poisons[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },  { "+inf", std::numeric_limits<float>::infinity() },
        { "-inf", -std::numeric_limits<float>::infinity() }, { "huge", 1e30f },
        { "largest", std::numeric_limits<float>::max() },
    };
    for (const auto& poison : poisons)
    {
        SCOPED_TRACE(poison.name);
        // A fresh processor for each value, so damage left by one cannot show up under the name of
        // another.
        TesselProcessor proc;
        setParam(proc, "tx_on", 1.0f);
        proc.prepareToPlay(rate, block);

        const auto in = sine(330.0f, static_cast<float>(rate), 48000 * 4, 0.3f);
        std::vector<float> left = in, right = in;
        // A burst of 50 ms in the second half-second, on both channels, one channel also alone later.
        for (std::size_t i = 24000; i < 26400; i += 3)
            left[i] = right[i] = poison.value;
        // A single bad sample after the burst, on the right only, so the two channels do not
        // always fail together.
        right[30000] = poison.value;

        const auto out = processChannels(proc, { left, right }, block);
        // After two seconds of clean input every output sample is finite and bounded again.
        const std::size_t from = 48000 * 2 + 26400;
        for (int c = 0; c < 2; ++c)
        {
            const auto& ch = out[static_cast<size_t>(c)];
            // Starts at sample 122400 of 192000, which leaves 69600 samples, about 1.45 seconds,
            // to judge.
            const std::vector<float> tail(ch.begin() + static_cast<long>(from), ch.end());
            EXPECT_TRUE(allFinite(tail)) << c;
            // A loose bound for an input that peaks at 0.3: it catches a runaway level without
            // pinning down the sound.
            EXPECT_LT(peak(tail), 4.0) << c;
            EXPECT_GT(rms(tail), 1e-3) << c; // the chain runs again, it is not stuck silent
        }
        // No lane was given a command, so bad audio must not have started one.
        for (auto& lane : proc.lanes)
            EXPECT_EQ(lane.state.load(), ortl::LaneState::idle);
        EXPECT_TRUE(std::isfinite(proc.engine.smoothedMix()));
        EXPECT_TRUE(std::isfinite(proc.engine.smoothedOutput()));
    }
}

} // namespace
