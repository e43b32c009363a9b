// fontconfig keeps its configuration for the life of the process (Qt's font
// database loads it); it is never freed by design and is not a leak of the
// code under test. Only that library's allocations are passed over.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
