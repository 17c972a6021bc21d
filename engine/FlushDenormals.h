// Flush-to-zero and denormals-are-zero while the engine processes, whatever the caller set:
// a decaying tail or a filter on silence would otherwise run into subnormal numbers, which
// cost many times a normal operation on most processors. The caller's mode comes back at
// the end of the scope. x86 (MXCSR) and arm64 (FPCR); elsewhere nothing changes.
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace ortl
{

class FlushDenormals
{
public:
    FlushDenormals() noexcept
    {
        saved = read();
        const auto wanted = saved | flushBits;
        if (wanted != saved)
            write(wanted);
    }

    ~FlushDenormals()
    {
        if ((saved | flushBits) != saved)
            write(saved);
    }

    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
#if defined(__SSE2__) || defined(_M_X64)
    using Word = unsigned int;
    static constexpr Word flushBits = 0x8040u; // FTZ (bit 15) and DAZ (bit 6)
    static Word read() noexcept
    {
        return _mm_getcsr();
    }
    static void write(Word w) noexcept
    {
        _mm_setcsr(w);
    }
#elif defined(__aarch64__)
    using Word = std::uint64_t;
    static constexpr Word flushBits = Word { 1 } << 24; // FZ: flush inputs and results
    static Word read() noexcept
    {
        Word w;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(w));
        return w;
    }
    static void write(Word w) noexcept
    {
        __asm__ __volatile__("msr fpcr, %0" : : "r"(w));
    }
#else
    using Word = unsigned int;
    static constexpr Word flushBits = 0;
    static Word read() noexcept
    {
        return 0;
    }
    static void write(Word) noexcept {}
#endif
    Word saved;
};

} // namespace ortl
