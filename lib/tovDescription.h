// What a description says of a file the gate examined: the one translation of the gate's answer
// into a tvsPluginDescription, shared by DescribePlugin(s) and the plug-in catalog. Private to
// the library.
#ifndef TOV_TOVDESCRIPTION_H
#define TOV_TOVDESCRIPTION_H

#include <string>

#include <tov/tvsPluginDescription.h>

#include "tovLoadGate.h"

namespace TOV {

// Fills description in place from the gate's verdict on strFile (a record is copied once).
void DescribeExamined(std::string strFile, const Gate::tvsVerdict& verdict, tvsPluginDescription& description);

} // namespace TOV

#endif
