// The font library keeps its caches for the life of the process: the
// time-code label measures text and the title plug-ins, which the clip
// records find, load fonts. Leak checks leave those caches alone.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
