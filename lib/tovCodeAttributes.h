// What the library asks of the compiler for its hottest and coldest functions, where the
// compiler has a way to say it; elsewhere the marks stand for nothing. Private to the library.
#ifndef TOV_TOVCODEATTRIBUTES_H
#define TOV_TOVCODEATTRIBUTES_H

#if defined(__has_attribute)
#if __has_attribute(no_stack_protector)
// A function whose frame holds no array: the build's stack protection adds nothing to it but
// the guard's reading and check (GCC 11 on, clang, mingw-w64's GCC).
#define TOV_NO_STACK_PROTECTOR __attribute__((no_stack_protector))
#endif
#if __has_attribute(cold)
// Taken only when something went wrong: laid out apart from the code around its callers.
#define TOV_COLD __attribute__((cold, noinline))
#endif
#endif

#ifndef TOV_NO_STACK_PROTECTOR
#define TOV_NO_STACK_PROTECTOR
#endif
#ifndef TOV_COLD
#define TOV_COLD
#endif

#endif
