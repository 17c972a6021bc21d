/*
 * Defines the heap and lock functions under their standard names, so calls from the program and
 * its libraries land here, get counted and go on to the C library. Counting is per thread: a
 * CountCalls object zeroes its thread's counters and raises a flag, and the replacements add to
 * them only while that flag is up. Heap calls forward through glibc's __libc_ names, lock calls
 * through a pointer looked up on first use.
 */
#include "CallCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C"
{
    // Bound at link time, so malloc needs no dlsym, which may itself allocate and would come back
    // here.
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);
}

namespace
{
// Initial-exec: reading them needs no allocation, even from inside malloc.
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
__attribute__((tls_model("initial-exec"))) thread_local long heapCalls = 0;
__attribute__((tls_model("initial-exec"))) thread_local long lockCalls = 0;

void heapCall() noexcept
{
    if (counting)
        ++heapCalls;
}

void lockCall() noexcept
{
    if (counting)
        ++lockCalls;
}

// The C library's own function of that name, looked up once.
template <typename Function>
Function next(std::atomic<Function>& cache, const char* name) noexcept
{
    // Relaxed is enough: threads racing here find the same pointer and store it twice, and a lock
    // here would call back into these functions.
    auto f = cache.load(std::memory_order_relaxed);
    if (f == nullptr)
    {
        // RTLD_NEXT searches the libraries after this one; a plain lookup could return the
        // replacement, which would then call itself forever.
        f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_relaxed);
    }
    return f;
}

using MutexFunction = int (*)(pthread_mutex_t*);
using RwFunction = int (*)(pthread_rwlock_t*);
std::atomic<MutexFunction> mutexLock { nullptr }, mutexTryLock { nullptr };
std::atomic<RwFunction> readLock { nullptr }, writeLock { nullptr };
} // namespace

extern "C"
{
    void* malloc(std::size_t bytes)
    {
        heapCall();
        return __libc_malloc(bytes);
    }

    void* calloc(std::size_t count, std::size_t bytes)
    {
        heapCall();
        return __libc_calloc(count, bytes);
    }

    void* realloc(void* p, std::size_t bytes)
    {
        heapCall();
        return __libc_realloc(p, bytes);
    }

    void free(void* p)
    {
        // Freeing null does no heap work, so it is not counted.
        if (p != nullptr)
            heapCall();
        __libc_free(p);
    }

    void* memalign(std::size_t alignment, std::size_t bytes)
    {
        heapCall();
        return __libc_memalign(alignment, bytes);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t bytes)
    {
        heapCall();
        return __libc_memalign(alignment, bytes);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t bytes)
    {
        heapCall();
        // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16
        // and is refused.
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, bytes);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    int pthread_mutex_lock(pthread_mutex_t* m)
    {
        lockCall();
        return next(mutexLock, "pthread_mutex_lock")(m);
    }

    int pthread_mutex_trylock(pthread_mutex_t* m)
    {
        // Counted whether or not the mutex is obtained.
        lockCall();
        return next(mutexTryLock, "pthread_mutex_trylock")(m);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* l)
    {
        lockCall();
        return next(readLock, "pthread_rwlock_rdlock")(l);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* l)
    {
        lockCall();
        return next(writeLock, "pthread_rwlock_wrlock")(l);
    }
}

namespace ortl::test
{
CountCalls::CountCalls()
{
    // The counters belong to the thread, not to this object, so a second CountCalls on the same
    // thread restarts the first one's count.
    heapCalls = 0;
    lockCalls = 0;
    counting = true;
}

CountCalls::~CountCalls()
{
    counting = false;
}

CallCounts CountCalls::counts() const
{
    // Reads the calling thread's counters, so call it on the thread that created the object.
    return { heapCalls, lockCalls };
}
} // namespace ortl::test
