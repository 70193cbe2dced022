// CWorkbenchPrompts: the out-of-line destructor anchors the interface's virtual table here.
#include "CWorkbenchPrompts.h"

CWorkbenchPrompts::~CWorkbenchPrompts() = default;
