// Only in the sanitizer build ("Asan"): what it tolerates of the web engine the program
// hosts, which is not our code: a delete of a type it did not allocate, and its leaks.
// Leak checking is off for the program itself: the engine's frames (and Mesa's generated
// code under it) have no frame pointers, so the allocation stacks of what it keeps end in
// unnamed code that no suppression can match. Memory errors are still caught; leaks of our
// own code are checked by the test programs, which run it in process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
