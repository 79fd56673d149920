// Mesa's software renderer compiles shaders to machine code and keeps allocations that the
// leak checker, unable to walk that code, reports as leaks. The tests that draw run in this
// program of their own, with leak detection off (address and undefined-behaviour checks
// stay on). Programs these tests start get ASAN_OPTIONS=detect_leaks=0 from them.
extern "C" int __lsan_is_turned_off() { return 1; }
