// Leaks of libraries, not of our code, that the sanitizer build must not report for this
// test program: Qt's D-Bus connections (the accessibility bus among them) are kept until
// exit. The sanitizer runtime reads this at start; other builds never call it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6DBus.so\n";
}
