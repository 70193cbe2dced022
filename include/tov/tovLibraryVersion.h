/// \file
/// tovLibraryVersion: the release of the tov library a program runs with.
#ifndef TOV_TOVLIBRARYVERSION_H
#define TOV_TOVLIBRARYVERSION_H

#include <tov/tovExport.h>

namespace TOV {

/// The release of the library as it runs, "MAJOR.MINOR.PATCH": for a host bound to libtov.so
/// that of the library the loader found, which can be newer than the headers the host was
/// compiled with (TOV_VERSION_MAJOR and its neighbours in tovVersion.h). A static string;
/// needs no lock.
TOV_EXPORT const char* GetLibraryVersion();

} // namespace TOV

#endif
