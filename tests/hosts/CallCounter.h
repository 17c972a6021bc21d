// Counts the heap calls (malloc, calloc, realloc, free and the aligned forms) and the locks
// (pthread mutexes and read-write locks) a thread makes while it counts. The program that
// links CallCounter.cpp replaces those functions for every library it loads, plug-ins
// included; each forwards to the C library's own.
#pragma once

namespace ortl::test
{
struct CallCounts
{
    long heap = 0;
    long locks = 0;
};

// Counts on the calling thread while it lives; counts() holds what it saw so far.
class CountCalls
{
public:
    CountCalls();
    ~CountCalls();
    CountCalls(const CountCalls&) = delete;
    CountCalls& operator=(const CountCalls&) = delete;

    CallCounts counts() const;
};
} // namespace ortl::test
