// Includes a header of tov's own platform layer, which no outside project may reach: building
// this must fail.
#include <platform/tovPlatform.h>

int main()
{
    return 0;
}
