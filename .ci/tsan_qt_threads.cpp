// Loaded into the thread-sanitized test run (LD_PRELOAD, see tsan.sh): tells
// the sanitizer to record no memory accesses on the threads Qt starts for
// itself, which run only Qt's code.
//
// Qt hands work between those threads and Lumeta's main thread through
// QMutex and QSemaphore, which are futexes inside Qt that the sanitizer
// cannot see, so each hand-over looks like a race. The functions involved are
// internal to Debian's Qt and carry no names in a report (no debug symbols
// for them in the archive), so a suppression could only name the whole
// library, which would also hide a race in Lumeta's code that Qt calls (a
// slot, an event filter, a paint). Qt names its threads when they start;
// that name picks them out here. Their locks and waits are still seen, and
// every other thread, Lumeta's own among them, is checked in full. Lumeta
// runs none of its code on them (no thread pool or concurrent run of its
// own; tsan.sh checks that), and should Qt rename them, their reports come
// back and fail the run rather than anything being hidden.

#include <cstdarg>
#include <cstring>

#include <dlfcn.h>
#include <sys/prctl.h>

extern "C" void __tsan_ignore_thread_begin() __attribute__((weak));
extern "C" void __tsan_ignore_thread_end() __attribute__((weak));

namespace {

// The threads Qt starts and names: its thread pool (the raster paint
// engine fills and converts images on it) and the file dialog's thread
// that reads file information.
bool isQtsOwnThread(const char *name)
{
    return std::strcmp(name, "Thread (pooled)") == 0 || std::strcmp(name, "QFileInfoGatherer") == 0;
}

// The sanitizer refuses a thread that ends with its accesses still ignored;
// this ends the ignoring when the thread's C++ thread-local objects are
// destroyed, which is before the sanitizer takes the thread down.
struct Ignoring {
    bool on = false;
    Ignoring() = default;
    Ignoring(const Ignoring &) = delete;
    Ignoring &operator=(const Ignoring &) = delete;
    ~Ignoring()
    {
        if (on)
            __tsan_ignore_thread_end();
    }
};

thread_local Ignoring ignoring;

} // namespace

// Qt names a thread it starts through prctl(PR_SET_NAME) on that thread,
// before the thread runs anything else. Every call is passed on to the next
// prctl (the sanitizer's, then the C library's) with the four further
// arguments prctl takes, read as the C library's own wrapper reads them.
extern "C" int prctl(int option, ...)
{
    va_list args;
    va_start(args, option);
    const unsigned long a2 = va_arg(args, unsigned long);
    const unsigned long a3 = va_arg(args, unsigned long);
    const unsigned long a4 = va_arg(args, unsigned long);
    const unsigned long a5 = va_arg(args, unsigned long);
    va_end(args);
    using Prctl = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);
    static const auto next = reinterpret_cast<Prctl>(dlsym(RTLD_NEXT, "prctl"));
    if (option == PR_SET_NAME && a2 != 0 && isQtsOwnThread(reinterpret_cast<const char *>(a2)) &&
        __tsan_ignore_thread_begin != nullptr && __tsan_ignore_thread_end != nullptr &&
        !ignoring.on) {
        __tsan_ignore_thread_begin();
        ignoring.on = true;
    }
    return next(option, a2, a3, a4, a5);
}
