// Entry point of DemoHostDll and DemoHost: the whole program is the workbench dialog.
#include "CWorkbenchApp.h"

int main(int argc, char** argv)
{
    CWorkbenchApp app(argc, argv);
    app.InitInstance();
    return 0;
}
