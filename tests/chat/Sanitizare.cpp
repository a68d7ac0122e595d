// What the sanitizer build tolerates of the web engine, which is not our code: a delete of
// a type it did not allocate, and its leaks. Leak checking is off for this test program:
// the engine's frames (and Mesa's generated code under it) have no frame pointers, so the
// allocation stacks of what it keeps end in unnamed code that no suppression can match,
// and unwinding them the slow way makes one test take minutes. Memory errors are still
// caught here; leaks of our own code are checked by the other test programs. The sanitizer
// runtime reads this at start; other builds never call it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
