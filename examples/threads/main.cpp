// ThreadHost: runs the slow reversing plug-in from up to ten worker threads under the server's lock.
#include "CThreadHostApp.h"

int main(int argc, char** argv)
{
    CThreadHostApp app(argc, argv);
    app.InitInstance();
    return 0;
}
