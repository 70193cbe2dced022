// ElfDependencyReader: reads from a shared object's file what it needs of the process (the
// files of its DT_NEEDED entries, the names it imports and the versions of them it asks for)
// into tvsModuleFacts, so that a host can tell the run times it was built for without loading it.
#ifndef TOV_FORMAT_TOVELFDEPENDENCIES_H
#define TOV_FORMAT_TOVELFDEPENDENCIES_H

#include <cstdint>
#include <string>

#include "format/tovModuleSource.h"
#include "format/tvsModuleFacts.h"

namespace TOV {
namespace Platform {

// A reader of its own beside ElfChecker, with its own bounds: the program headers, the dynamic
// section and the dynamic string table, each inside the file (and the string table inside the
// file-backed part of one loaded segment), every count bounded before it is used, every read
// through the source. The names come from the string table, which holds the name of every
// symbol the module imports and of every version it needs (the symbol table adds nothing the
// facts use). Never throws for any content of the file.
class ElfDependencyReader {
public:
    // The largest dynamic string table read; a module's is a few kilobytes.
    static constexpr std::uint64_t kMaxStrings = 64u << 20;

    explicit ElfDependencyReader(ModuleSource& source) : m_Source(source) {}

    ElfDependencyReader(const ElfDependencyReader&) = delete;
    ElfDependencyReader& operator=(const ElfDependencyReader&) = delete;

    // The facts of a shared object of this process's class and byte order, bRead set. false
    // with the reason when the file cannot be read that far; facts then stay as they were.
    bool Read(tvsModuleFacts& facts, std::string& strReason);

private:
    ModuleSource& m_Source;
};

} // namespace Platform
} // namespace TOV

#endif
