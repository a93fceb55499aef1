// The sanitized build's options for a program installed to start raised (set-group-ID to the
// signed programs' group). Include it in that program's main file only: it defines the options.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sys/auxv.h>
#include <unistd.h>

// Started raised by a user who is not root, the program keeps a saved group that the leak
// checker's tracer lacks, so the kernel refuses the tracer as the program ends and the program
// ends failing; nor can the sanitizer read options from its environment (the process's own files
// are root's then). So that start leaves its leaks unchecked; root's starts and plain ones check
// them as ever.
extern "C" const char* __asan_default_options() {
    return ::getauxval(AT_SECURE) != 0 && ::getuid() != 0 ? "detect_leaks=0" : "";
}
#endif
