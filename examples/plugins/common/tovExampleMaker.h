// The maker's identity that every example plug-in publishes in its record.
#ifndef TOV_EXAMPLES_TOVEXAMPLEMAKER_H
#define TOV_EXAMPLES_TOVEXAMPLEMAKER_H

// Plain constants have internal linkage: each module gets its own copy and no shared symbol.
constexpr char g_szExampleVendor[] = "Tarsel";
constexpr char g_szExampleHomepage[] = "https://tarsel.example/tov";
constexpr char g_szExampleEmail[] = "tov@tarsel.example";

#endif
