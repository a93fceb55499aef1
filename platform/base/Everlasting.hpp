// platform::Everlasting<T>: a process-wide object made once and never destroyed, and the rule of
// how our programs end that it serves.
//
// Returning from main (or calling exit) runs, on the main thread, the destructors of every static
// object and the clean-up the libraries registered for the exit, while other threads of the
// process may still be running. Nothing of ours runs into what a program's ending destroys:
//  - work that is given up is told to stop and is waited for before its owner goes: its owner
//    cancels and joins it, and a program's main returns through platform::endRunningTasksAndReturn,
//    which does so for the tasks still running;
//  - no thread of ours is still running library code when main returns; a thread that only waits
//    in the kernel then (for a signal, a child, a descriptor), and on waking touches nothing but
//    objects made as below, is as good as stopped;
//  - process-wide objects that threads may reach are made once and never destroyed: a
//    function-local `static Everlasting<T>` (never a plain static of a type with a destructor),
//    and a library that cleans up at exit is started with that clean-up turned off (libcrypto).
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace pelko::platform {

/// Holds a T made in place by the constructor and never destroys it: the holder's own destructor
/// is trivial, so a static holder registers nothing to run at exit. Meant for function-local
/// statics, made thread-safely at their first use:
///     static Everlasting<Registry> registry(loadRegistry());
///     return *registry;
/// What the object owns stays reachable from it, so the leak checker does not count it.
template <class T>
class Everlasting {
public:
    template <class... Arguments>
    explicit Everlasting(Arguments&&... arguments) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Arguments>(arguments)...);
    }
    Everlasting(const Everlasting&) = delete;
    Everlasting& operator=(const Everlasting&) = delete;
    ~Everlasting() = default;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() noexcept { return get(); }
    const T& operator*() const noexcept { return get(); }
    T* operator->() noexcept { return &get(); }
    const T* operator->() const noexcept { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

/// `static const Everlasting table(makeTable());` holds what makeTable returns.
template <class T>
Everlasting(T&&) -> Everlasting<std::remove_cvref_t<T>>;

}  // namespace pelko::platform
