// A loadable module for the bundle tests: one exported function.
extern "C" __attribute__((visibility("default"))) int TorvelTestPlugInEntry(int value) {
    return value + 42;
}
