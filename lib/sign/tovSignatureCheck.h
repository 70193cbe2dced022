// tovSignatureCheck: the signature rule of the load gate. It reads the block at the end of an
// inspected file through the descriptor the inspection holds, hashes the bytes it covers and
// verifies them with the trusted key it names; a file whose identity, size and change time are
// those of a file already verified in this process is not read again. Private to the library.
#ifndef TOV_SIGN_TOVSIGNATURECHECK_H
#define TOV_SIGN_TOVSIGNATURECHECK_H

#include <cstdint>
#include <memory>
#include <string>

#include <tov/tveSignaturePolicy.h>

#include "format/tovCheckedModule.h"
#include "sign/tovKeyRing.h"

namespace TOV {
namespace Sign {

// A policy and the keys it trusts.
struct tvsTrust {
    tveSignaturePolicy ePolicy = tvgOff;
    std::shared_ptr<const tvcKeyRing> pKeys; // null: none trusted
};

// The trust of a program that set lPolicy (-1: not set) and pKeys (null: not set); what it did
// not set comes from the environment: TOV_SIGNED_PLUGINS ("off", "warn", "require"; any other
// value counts as require, so that a mistyped word never turns the check off) and
// TOV_TRUSTED_KEYS (key files and folders, separated as in PATH). With the policy off, no key
// is read. The environment's keys are read again only when the variable changes.
tvsTrust TrustFor(std::int32_t lPolicy, std::shared_ptr<const tvcKeyRing> pKeys);

// What the rule made of one file.
struct tvsSignatureCheck {
    bool bTrusted = false; // signed by a trusted key, and unchanged since
    std::string strSigner; // the trusted key's name (tvsTrustedKey::strSigner) when bTrusted
    std::string strWhat;   // "signed by SIGNER", else why it is not trusted
};

// Checks the inspected (loadable) file against pKeys (null: no key trusted).
tvsSignatureCheck CheckSignature(const Platform::ModuleInspection& inspected, const tvcKeyRing* pKeys);

// Forgets every remembered check.
void ForgetCheckedFiles();
// How many files this process has hashed to check their signatures (the remembered checks hash
// none): for tests and benchmarks.
std::uint64_t HashedFileCount();

} // namespace Sign
} // namespace TOV

#endif
