// LeakSanitizer in the window tests: fontconfig (loaded by Tk for its fonts)
// keeps its font cache for the life of the process, which LeakSanitizer
// reports at exit. Our own allocations stay checked.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
