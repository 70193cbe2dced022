/// \file
/// tveFunction: names the entry point whose argument descriptions are meant.
#ifndef TOV_TVEFUNCTION_H
#define TOV_TVEFUNCTION_H

namespace TOV {

/// The entry point whose argument descriptions a record lookup means.
enum tveFunction : int { tvfInitialize = 0, tvfRun = 1, tvfShutdown = 2 };

} // namespace TOV

#endif
